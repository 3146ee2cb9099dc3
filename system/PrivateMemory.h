// Keeps the process's memory out of core files and away from the user's
// other programs: prctl(PR_SET_DUMPABLE, 0).
//
// The program holds secrets from its first steps on: the key of its
// databases, the proxy password it reads from reg.db, the sign-in token. So
// both programs set it at start, before any of them is read, rather than at
// the sign-in: a crash (SIGQUIT, SIGSEGV) then writes no core file, whatever
// RLIMIT_CORE and kernel.core_pattern say, a pipe to a crash collector
// included (only under fs.suid_dumpable=2 the kernel still hands one over,
// readable by root alone); and ptrace, /proc/<pid>/mem, environ and maps are
// closed to the user's other processes (root with CAP_SYS_PTRACE still reads
// them). RLIMIT_CORE is left as it is: the installer and the browser would
// inherit it, and the programs the process starts are dumpable again (execve
// resets the flag).
#pragma once

namespace ferrovane {

// True when the flag is now off.
bool KeepMemoryPrivate();

}  // namespace ferrovane
