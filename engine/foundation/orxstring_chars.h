// Character sets of Windows-1252 text, name rules and index words.
#pragma once

namespace halvo {}  // namespace halvo
