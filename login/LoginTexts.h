// The login module's log lines ("KernelModule" channel).
#pragma once

namespace ferrovane::text {

inline constexpr const char* kSsoNotPresent =
    "[CSSOModule::SSOInit] SSO component does not exists.";
inline constexpr const char* kSsoInitFailed =
    "[CSSOModule::SSOInit] SSO component initialize failed.";
// The box of a component that is there but cannot be initialised.
inline constexpr const char* kSsoInitFailedBox = "Init LUI Control Faield!";
inline constexpr const char* kSsoInitFailedCaption = "Error";
inline constexpr const char* kSsoFastLogin = "[CSSOModule::SSOInit] Prepare fast login.";
inline constexpr const char* kSsoLoginFailed = "[CSSOModule::DoLogin] Login failed.";
inline constexpr const char* kSsoNullPayload =
    "[CSSOModule::OnLoginResponse] The pointer casted is null.";

}  // namespace ferrovane::text
