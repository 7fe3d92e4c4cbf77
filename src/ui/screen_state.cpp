#include "ui/screen_state.h"

#include "ui/main_view.h"

namespace GameLauncher {

void Screen::Publish() { view_.ShowScreen(state_); }

}  // namespace GameLauncher
