#include "maintenance/user_purge.h"

namespace amorada {

// Not built yet: returns at once, so the menu is drawn again.
void purgeUsers(Console& /*console*/, RunState& /*state*/) {}

}  // namespace amorada
