// Walking option tokens the way the parser reads them.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "options_parsing/FFmpegOpt.h"

// Calls AVisit(index, row, negated) for every token that names a row of ATable ("-noX" of a
// boolean row X gives negated true). The value of a row with an argument is skipped, and so is the
// value that every name outside the table (a library option) takes.
void WalkOptionTokens(const TOptionDef* ATable, const std::vector<std::string>& ATokens,
                      const std::function<void(size_t, const TOptionDef*, bool)>& AVisit);
