// The records of scene file elements, the second family of the record
// catalogue beside the configuration tree's (schema/recordcatalogue.h).
// scenerecordcatalogue.cpp instantiates each of them in full.
#pragma once

#include "config/instantiator.h"
#include "sceneio/xmlcamera.h"
#include "sceneio/xmlinstance.h"
#include "sceneio/xmllightsource.h"
#include "sceneio/xmlmaterial.h"
