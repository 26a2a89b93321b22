#include "maintenance/message_purge.h"

namespace amorada {

// Not built yet: returns at once, so the menu is drawn again.
void purgeMessages(Console& /*console*/, RunState& /*state*/) {}

}  // namespace amorada
