#pragma once

// The view model's player interface lives in the platform layer, next to the
// libmpv player that implements it.
#include "platform/media/PlayerControl.h"
