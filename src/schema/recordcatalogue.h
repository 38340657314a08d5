// Every record type of the configuration tree. Each record object of the
// system is a ZRCComplexTypeInstantiator of its class; recordcatalogue.cpp
// instantiates every one of them in full, so a record class that cannot be
// default-constructed, copied or cloned fails the build there.
#pragma once

#include "config/instantiator.h"
#include "schema/aasettings.h"
#include "schema/adssettings.h"
#include "schema/aosettings.h"
#include "schema/configroot.h"
#include "schema/environmentsettings.h"
#include "schema/framesettings.h"
#include "schema/gisettings.h"
#include "schema/pointcloudbakesettings.h"
#include "schema/rendersettings.h"
#include "schema/surfacetransfersettings.h"
#include "schema/surfacetransfertexture.h"
#include "schema/texturebakesettings.h"
#include "schema/uvpacksettings.h"
#include "schema/vertexbakesettings.h"
