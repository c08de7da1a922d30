#pragma once

#include "PageMessageLine.h"

#include <string_view>

// The page command table's half that says what a log line may show: for each command of a target
// ("host" or "avcClient"), how each member of its "params" is shown. Null for a target or a
// command the host does not know, whose "params" is masked whole. Each command reads only the
// members listed here (AVCCommandTable refuses to read another), so the table cannot fall behind
// the commands.
const PageMessageLine::Members* pageCommandMembers(std::string_view target, std::string_view name);
