#include "engine/ConvertEngine.h"
