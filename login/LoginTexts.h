// The login module's log lines ("KernelModule" channel).
#pragma once

#include "platform/Translation.h"

namespace ferrovane::text {

inline constexpr const char* kSsoNotPresent =
    "[CSSOModule::SSOInit] SSO component does not exists.";
inline constexpr const char* kSsoInitFailed =
    "[CSSOModule::SSOInit] SSO component initialize failed.";
// The box of a component that is there but cannot be initialised (message
// ids, shown through platform::Tr; the English is plain English, not the
// design's misspelt one).
inline constexpr const char* kSsoInitFailedBox = N_("登录组件初始化失败！");
inline constexpr const char* kSsoInitFailedCaption = N_("错误");
inline constexpr const char* kSsoFastLogin = "[CSSOModule::SSOInit] Prepare fast login.";
inline constexpr const char* kSsoLoginFailed = "[CSSOModule::DoLogin] Login failed.";
inline constexpr const char* kSsoNullPayload =
    "[CSSOModule::OnLoginResponse] The pointer casted is null.";

}  // namespace ferrovane::text
