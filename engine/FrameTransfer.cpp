#include "engine/FrameTransfer.h"
