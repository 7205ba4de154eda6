#pragma once

#include <functional>

class Worker;

// How a feature reaches the window's current Worker: nullptr while the window holds none.
using WorkerSource = std::function<Worker*()>;
