// How often change detection went to disk: the table file headers read by
// TORXTableFileManager::CheckHeaderChanged in this process, over every table
// and thread.
#pragma once

#include <cstdint>

namespace halvo {

std::int64_t TableHeaderChecks();

}  // namespace halvo
