// Kit-internal: Pango is not thread-safe, so every use of the kit's
// context and layouts takes this lock.
#pragma once

#include <mutex>

namespace zelto::kit {
std::recursive_mutex& textLock();
}
