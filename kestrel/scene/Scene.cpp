#include "kestrel/scene/Scene.h"

#include "kestrel/foundation/Events.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/threading/ThreadCheck.h"
#include "kestrel/render-runtime/PipelineRuntime.h"
#include "kestrel/render-runtime/RenderRoot.h"
#include "kestrel/render-runtime/RenderSettings.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/SceneGlobals.h"

namespace ks {

Scene::Scene(const std::string& name) : Node(name) {
    // The scene is its own scene from the start: nodes added below it before load take it from
    // their parent.
    _scene = this;
    if (render::RenderRoot* root = render::RenderRoot::current()) {
        _renderScene = root->createScene(scene::IRenderSceneInfo{});
    }
    _globals = new SceneGlobals();
}

// The node's destructor runs after these two go.
Scene::~Scene() {
    _globals = nullptr;
    _renderScene = nullptr;
}

void Scene::setSceneGlobals(SceneGlobals* globals) { _globals = globals; }

void Scene::load() {
    KS_CHECK_MAIN_THREAD("Scene::load");
    events::SceneLoad::broadcast();
    _inited = true;
    _scene = this;
    walk([](Node* node) { node->updateScene(); });
}

void Scene::activate(bool /*active*/) {
    KS_CHECK_MAIN_THREAD("Scene::activate");
    // The settings go to the pipeline's scene data: without one there is nothing to hand them to.
    const render::RenderSettings* settings = render::RenderSettings::current();
    const render::PipelineRuntime* pipeline = settings ? settings->getPipeline() : nullptr;
    KS_FAIL_IF(!pipeline || !pipeline->getPipelineSceneData(), ,
               "Scene '%s': no render root or active pipeline, nothing activated",
               getName().c_str());
    if (_globals) _globals->activate(this);
    if (_renderScene) _renderScene->activate();
}

void Scene::onBatchCreated(bool dontChildPrefab) {
    Node* parent = getParent();
    if (parent) {
        const int32_t index = getIdxOfChild(parent->getChildren(), this);
        if (index >= 0) getSharedBlock().siblingIndex = index;
    }
    const size_t count = getChildren().size();
    // A child's hook may shorten the list: read it afresh at each step.
    for (size_t i = 0; i < count && i < getChildren().size(); ++i) {
        const IntrusivePtr<Node> child = getChildren()[i];
        if (!child) continue;
        child->setSiblingIndex(static_cast<int32_t>(i));
        child->onBatchCreated(dontChildPrefab);
    }
}

bool Scene::destroy() {
    KS_CHECK_MAIN_THREAD("Scene::destroy");
    const bool result = KSObject::destroy();
    if (result) {
        setActive(false);
        // A copy: a listener of the active change may edit the list.
        const std::vector<IntrusivePtr<Node>> children = getChildren();
        for (const IntrusivePtr<Node>& child : children) {
            if (child) child->setActive(false);
        }
    }
    // The root lets go of the render scene even for a scene destroyed twice; the scene keeps its
    // own reference until it is deleted.
    if (_renderScene) {
        if (render::RenderRoot* root = render::RenderRoot::current())
            root->destroyScene(_renderScene.get());
    }
    getSharedBlock().activeInHierarchy = 0;
    getSharedBlock().active = 0;
    return result;
}

void Scene::updateScene() { _scene = this; }

} // namespace ks
