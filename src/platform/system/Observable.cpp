#include "platform/system/Observable.h"
