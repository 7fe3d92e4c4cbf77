#include "support/fake_system.h"
