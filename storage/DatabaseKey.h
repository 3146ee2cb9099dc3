// The key of both database files. It is never stored whole: it is built on
// every open from a pattern and a product tag, so it is the same on every run.
#pragma once

#include <string>

namespace ferrovane {

// UTF-8 passphrase handed to SQLCipher with its byte length.
std::string BuildDatabaseKey();

}  // namespace ferrovane
