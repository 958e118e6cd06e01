#include "store/share_store.h"
