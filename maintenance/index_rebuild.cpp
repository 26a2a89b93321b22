#include "maintenance/index_rebuild.h"

namespace amorada {

// Not built yet: returns at once, so the menu is drawn again.
void recreateUserIndexes(Console& /*console*/, RunState& /*state*/) {}

}  // namespace amorada
