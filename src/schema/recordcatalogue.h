// Every record type of the configuration tree. Each record object of the
// system is a ZRCComplexTypeInstantiator of its class; recordcatalogue.cpp
// instantiates every one of them in full, so a record class that cannot be
// default-constructed, copied or cloned fails the build there. The records
// of the other XML documents (input file lists, value ranges, scene
// elements) live with the subsystems that read them.
#pragma once

#include "config/instantiator.h"
#include "schema/aasettings.h"
#include "schema/adssettings.h"
#include "schema/aosettings.h"
#include "schema/colorcorrectionsettings.h"
#include "schema/configroot.h"
#include "schema/environmentsettings.h"
#include "schema/framesettings.h"
#include "schema/fullandindirectilluminationsettings.h"
#include "schema/gisettings.h"
#include "schema/lightlinks.h"
#include "schema/lightpassentry.h"
#include "schema/lightpasssettings.h"
#include "schema/luasettings.h"
#include "schema/normalization.h"
#include "schema/outputverbosity.h"
#include "schema/pcbaketarget.h"
#include "schema/pcluasettings.h"
#include "schema/pointcloudbakecomponents.h"
#include "schema/pointcloudbakesettings.h"
#include "schema/rangeremapsettings.h"
#include "schema/rendercomponents.h"
#include "schema/rendersettings.h"
#include "schema/rnmsettings.h"
#include "schema/surfacetransfersettings.h"
#include "schema/surfacetransfertexture.h"
#include "schema/texturebakesettings.h"
#include "schema/uvpacksettings.h"
#include "schema/vertexbakecomponents.h"
#include "schema/vertexbakesamplingoptions.h"
#include "schema/vertexbakesettings.h"
