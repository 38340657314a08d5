// The scene half of the load fixture, apart from the configuration root.
#include "loadfixture.h"

#include "scene/scene.h"

namespace sceneiotest {

zr::Scene* createTestScene()
{
    return new zr::Scene;
}

void destroyTestScene(zr::Scene* scene)
{
    delete scene;
}

} // namespace sceneiotest
