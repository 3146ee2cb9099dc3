// A sign-in component that loads but refuses to be initialised: what the
// window shows when the installed component cannot be used.
#include <cstring>

#include "vsso/VantorSSO.h"

// The component holds no state; the field only gives each Create a distinct object that Destroy
// can delete.
struct vsso_component {
    int unused = 0;
};

namespace {

const char* Version() { return "9.9.9"; }
vsso_component* Create() { return new vsso_component; }
void Destroy(vsso_component* component) { delete component; }
// Every call that could start or change a session answers VSSO_NOT_READY, so nothing past loading
// ever succeeds.
int Refuse(vsso_component*, const vsso_property*, size_t) { return VSSO_NOT_READY; }
void SetCallback(vsso_component*, vsso_result_callback, void*) {}
int SetData(vsso_component*, const char*, const vsso_property*, size_t) { return VSSO_NOT_READY; }
// The caller's password buffer is zeroed before the refusal, so the secret does not outlive the
// call even though it is never used.
int Login(vsso_component*, const char*, int, unsigned char* password, size_t length) {
    if (password) std::memset(password, 0, length);
    return VSSO_NOT_READY;
}
// Always returns 0 and writes nothing into the account passed in.
int NoUser(vsso_component*, vsso_account*) { return 0; }
int NoAccounts(vsso_component*, vsso_account*, int) { return 0; }
int Logout(vsso_component*, const vsso_property*, size_t) { return VSSO_NOT_READY; }
int Forget(vsso_component*, const char*) { return VSSO_NOT_READY; }
const char* LastError(vsso_component*) { return "this component refuses every initialisation"; }

// The table is positional, so each function must sit in the slot the header's struct order gives
// it; NoUser and NoAccounts each fill two slots.
const vsso_api kApi = {VSSO_ABI_VERSION, Version,    Create, Destroy, Refuse,
                       SetCallback,      SetData,    Login,  NoUser,  Logout,
                       NoAccounts,       NoAccounts, NoUser, Forget,  LastError};

}  // namespace

// The one exported symbol hands out the address of the static table, so nothing is allocated per
// call.
extern "C" __attribute__((visibility("default"))) const vsso_api* vsso_get_api() { return &kApi; }
