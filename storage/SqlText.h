// Texts placed inside SQL statements.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ferrovane {

// `text` between single quotes with every inner quote doubled, so a value
// holding a quote is stored and read back exactly. SQLite reads a statement
// only up to a NUL, so the text ends at its first NUL.
std::string SqlQuote(std::string_view text);

}  // namespace ferrovane
