/* The single-sign-on component's whole contract: one C entry point that a
 * host finds with dlsym and the function table it returns. Values go in as
 * named properties of a data object, as the host's property names say; the
 * login result comes back on the component's own thread through the host's
 * callback, with one of the result codes below.
 *
 * The component signs in against the login endpoint named by "LoginUrl" in
 * sso.conf (see SSOConfigPaths in the host), keeps remembered accounts with a
 * server token (never the password) in
 * $XDG_DATA_HOME/ferrovane/sso/accounts (mode 0600), and marks a live
 * session of this program in $XDG_DATA_HOME/ferrovane/sso/sessions, where
 * other programs of the same user find it as "signed in elsewhere". */
#ifndef VANTOR_SSO_H
#define VANTOR_SSO_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VSSO_ABI_VERSION 1u
#define VSSO_ENTRY_POINT "vsso_get_api"

/* Result codes of a login attempt (the callback's argument). */
enum vsso_result {
    VSSO_OK = 0,
    VSSO_WRONG_PASSWORD = 1,
    VSSO_UNKNOWN_ACCOUNT = 2,
    VSSO_NETWORK_FAILURE = 3,   /* endpoint unreachable, time-out, HTTP error */
    VSSO_BAD_REPLY = 4,         /* the endpoint's answer is not understood */
    VSSO_ACCOUNT_LOCKED = 5,    /* the server refuses this account for now */
    VSSO_NO_SAVED_LOGIN = 6,    /* no token kept for a saved-password or quick login,
                                   or the server no longer takes it */
    VSSO_STORE_REFUSED = -1,    /* the account store is unsafe or cannot be written */
    VSSO_NOT_READY = -2,        /* not initialised, or no login endpoint configured */
    VSSO_BUSY = -3,             /* another login of this component is running */
    VSSO_INSECURE_ENDPOINT = -4 /* the login endpoint is plain http on another machine:
                                   the password would travel readable */
};

/* Login types. */
enum vsso_login_type { VSSO_LOGIN_QUICK = 0, VSSO_LOGIN_SAVED = 1, VSSO_LOGIN_PASSWORD = 2 };

/* One named value; numbers are written as decimal text. */
typedef struct vsso_property {
    const char* name;
    const char* value;
} vsso_property;

/* One account as the component reports it (UTF-8, NUL-terminated). */
typedef struct vsso_account {
    char account[24]; /* the account number as decimal text */
    char nick_name[128];
    char account_value[128]; /* as typed or stored */
    int remember_password;
    int auto_login;
    unsigned service_id; /* the service the session belongs to (logged-in user) */
} vsso_account;

typedef struct vsso_component vsso_component;
typedef void (*vsso_result_callback)(void* context, int code);

typedef struct vsso_api {
    unsigned abi_version;
    const char* (*version)(void); /* "major.minor.patch" */
    vsso_component* (*create)(void);
    void (*destroy)(vsso_component*); /* ends a running login, drops this process's session */
    /* "strSSOLUICtrl_Init_strAppName", "dwSSOLUICtrl_Init_dwServiceID",
     * "dwSSOLUICtrl_Init_dwServicePL", "dwSSOLUICtrl_Init_dwAppClientVer",
     * "dwORSSO_Initialize_dwLCID". 0 on success. */
    int (*initialize)(vsso_component*, const vsso_property* values, size_t count);
    void (*set_callback)(vsso_component*, vsso_result_callback callback, void* context);
    /* "dataSpecifyLoginData" ("bRememberPwdLogin", "bLoginAuto") or "dataProxyData"
     * ("strProxy_Addr", "wProxy_Port", "strProxy_UserName", "strProxy_Password",
     * "bByIESetting", "cProxy_Type": 0 none, 1 HTTP (never answered with Basic over a
     * plain connection), 2 SOCKS4, 3 SOCKS5, 4 HTTP answered with Basic). 0 on success. */
    int (*set_data)(vsso_component*, const char* data_name, const vsso_property* values,
                    size_t count);
    /* Starts a login of `account_value`; the result arrives through the callback.
     * For VSSO_LOGIN_PASSWORD the component copies `password` and zeroes the
     * caller's bytes before returning. 0 when the attempt started. */
    int (*login)(vsso_component*, const char* account_value, int type, unsigned char* password,
                 size_t password_length);
    int (*logged_in_user)(vsso_component*, vsso_account* out); /* 1 when logged in */
    /* "strSSO_In_Params_strInAccountValue" names the account. 0 on success. */
    int (*logout)(vsso_component*, const vsso_property* values, size_t count);
    /* Fill at most `capacity` entries; return how many exist (negative on a store error). */
    int (*stored_accounts)(vsso_component*, vsso_account* out, int capacity);
    int (*accounts_elsewhere)(vsso_component*, vsso_account* out, int capacity);
    int (*auto_login_account)(vsso_component*, vsso_account* out); /* 1 when there is one */
    /* Forgets a stored account (its token and marks). 0 on success. */
    int (*forget_account)(vsso_component*, const char* account_value);
    /* Why the last call failed, in words for the user (never holds a password). */
    const char* (*last_error)(vsso_component*);
} vsso_api;

typedef const vsso_api* (*vsso_get_api_fn)(void);

#ifdef __cplusplus
}
#endif
#endif
