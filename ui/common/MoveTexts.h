// What a move of the game says to the player, the same in every front end:
// why it was refused or failed, and the question of the change of folder.
#pragma once

#include <cstdint>
#include <string>

#include "config/GameMove.h"

namespace ferrovane::display {

// Why a move was refused or failed, in the run's language.
std::string MoveRefusalText(const MoveResult& result);
std::string MoveFailureText(const MoveResult& result);
// The change of folder while the game's files are in the folder in use: move
// them there (yes) or start over there (no)? `bytes` is what would move.
std::string MoveQuestionText(std::uint64_t bytes, const std::string& from, const std::string& to);

}  // namespace ferrovane::display
