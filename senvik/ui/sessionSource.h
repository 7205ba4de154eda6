#pragma once

#include <functional>

class ChipSession;

// How a feature reaches the chip session of the window's connection: nullptr while none is open.
using SessionSource = std::function<ChipSession*()>;
