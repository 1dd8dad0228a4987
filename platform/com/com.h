// The whole small object model in one include.
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/connection.h"
#include "platform/com/dispatch.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/object_safety.h"
#include "platform/com/property_bag.h"
#include "platform/com/type_info.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
