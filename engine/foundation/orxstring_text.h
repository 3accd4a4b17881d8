// String builder, strings list and text routines.
#pragma once

namespace halvo {}  // namespace halvo
