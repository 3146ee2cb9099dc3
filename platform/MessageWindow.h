// Message windows and the UI thread's message loop.
//
// A message window is a handle plus a handler. Posts from any thread are
// queued and delivered on the UI thread by the GLib main context, which is
// also where timers fire; the same loop serves GTK when there is a display
// and runs just as well without one.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/Win32Types.h"

namespace platform {

// Called on the UI thread for every message; set `handled` to false to report
// the message as not handled (the return value is then ignored by callers
// that care, such as DefWindowProc-style fallbacks).
using MessageHandler =
    std::function<LRESULT(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled)>;

// Frees what a message carried when it cannot be delivered any more (its
// window was destroyed while the message waited in the queue).
using ReclaimFunction = void (*)(UINT msg, WPARAM wParam, LPARAM lParam);

HWND CreateMessageWindow(MessageHandler handler, std::string name = {});
// Destroys the window and its timers; messages still queued for it are
// reclaimed instead of delivered.
bool DestroyWindow(HWND hwnd);
bool IsWindow(HWND hwnd);
std::string GetWindowName(HWND hwnd);

// False when the window does not exist: the caller still owns what it meant
// to post and must free it.
bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                 ReclaimFunction reclaim = nullptr);
// Runs the handler at once on the UI thread; from another thread the call is
// queued and waits for the UI thread to run it. Returns 0 for a missing window.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Repeating timer: WM_TIMER with wParam = id every `elapseMs`. Setting an
// existing id replaces it.
bool SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs);
bool KillTimer(HWND hwnd, UINT_PTR id);

// Makes the calling thread the UI thread (done implicitly by the first loop run).
void AttachUiThread();
bool IsUiThread();
// True on the UI thread, and while no thread is the UI thread yet (start-up,
// a part driven without a loop): what debug assertions of "UI thread only" check.
bool IsUiThreadOrNone();

// Runs the message loop on the calling thread until PostQuitMessage.
int RunMessageLoop();
void PostQuitMessage(int exitCode);
// Serves the loop until `done` returns true or `timeout` passes; returns done().
bool PumpMessagesUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
// Serves whatever is ready now, without waiting.
void PumpPendingMessages();
// Serves now, in order, what is queued for `hwnd` alone; the rest stays
// queued. UI thread only: a window's last work at an orderly exit, after
// its loop has ended.
void ServeQueuedMessages(HWND hwnd);

// Destroys every window and reclaims every queued message (orderly exit, tests).
void ShutdownMessageWindows();

}  // namespace platform
