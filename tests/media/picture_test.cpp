#include "media/picture.h"

#include <gtest/gtest.h>
