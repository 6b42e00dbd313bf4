#include "support/GlFixture.h"
