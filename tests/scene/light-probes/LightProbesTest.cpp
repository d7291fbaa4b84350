#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/root/Root.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/Scene.h"
#include "kestrel/scene/light-probes/LightProbes.h"
#include "tests/bindings/jswrapper/ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using ks::IntrusivePtr;
using ks::Node;
using ks::Vec3;
using ks::gi::LightProbeInfo;
using ks::gi::LightProbes;
using ks::gi::LightProbesData;

// A model holding light-probe lighting, so a clear shows as zeroed floats.
class CountingModel final : public ks::scene::Model {
public:
    CountingModel() {
        _localSHData = ks::Float32Array(4);
        auto* data = reinterpret_cast<float*>(_localSHData.data());
        std::fill(data, data + 4, 1.0F);
    }
    bool cleared() const {
        const auto* data = reinterpret_cast<const float*>(_localSHData.data());
        return std::all_of(data, data + 4, [](float v) { return v == 0.0F; });
    }
};

// A scene made under a render root (which gives it its render scene), with two models; the
// script engine backs the models' lighting arrays.
class LightProbeInfoTest : public kstest::ScriptTest {
protected:
    void SetUp() override {
        kstest::ScriptTest::SetUp();
        root = std::make_unique<ks::Root>(nullptr);
        scene = new ks::Scene("scene");
        ASSERT_NE(scene->getRenderScene(), nullptr);
        for (auto& model : models) {
            model = new CountingModel();
            model->setTetrahedronIndex(5);
            scene->getRenderScene()->addModel(model);
        }
        info = new LightProbeInfo();
        info->activate(scene, &active);
    }
    void TearDown() override {
        info = nullptr;
        scene = nullptr;
        for (auto& model : models) model = nullptr;
        root.reset();
        kstest::ScriptTest::TearDown();
    }

    IntrusivePtr<Node> probeNode(const Vec3& at, const std::vector<Vec3>& probes) {
        IntrusivePtr<Node> node(new Node("probes"));
        node->setPosition(at.x, at.y, at.z);
        EXPECT_TRUE(info->addNode(node));
        info->syncData(node, probes);
        return node;
    }

    std::unique_ptr<ks::Root> root;
    IntrusivePtr<ks::Scene> scene;
    IntrusivePtr<CountingModel> models[2];
    IntrusivePtr<LightProbeInfo> info;
    LightProbes active;
};

TEST_F(LightProbeInfoTest, NodesAreListedOnce) {
    IntrusivePtr<Node> a(new Node("a"));
    IntrusivePtr<Node> b(new Node("b"));
    EXPECT_FALSE(info->addNode(nullptr));
    EXPECT_TRUE(info->addNode(a));
    EXPECT_FALSE(info->addNode(a));
    EXPECT_TRUE(info->isUniqueNode());
    EXPECT_TRUE(info->addNode(b));
    EXPECT_FALSE(info->isUniqueNode());

    EXPECT_FALSE(info->removeNode(nullptr));
    EXPECT_TRUE(info->removeNode(a));
    EXPECT_FALSE(info->removeNode(a));
    ASSERT_EQ(info->getNodes().size(), 1U);
    EXPECT_EQ(info->getNodes()[0].node, b.get());

    // Probes of a node not listed go nowhere.
    info->syncData(a, {{1, 2, 3}});
    EXPECT_TRUE(info->getNodes()[0].probes.empty());
}

TEST_F(LightProbeInfoTest, UpdateBuildsFromNodePositionsAndResetsModelCells) {
    IntrusivePtr<Node> first = probeNode({10, 0, 0}, {{0, 0, 0}, {1, 0, 0}});
    // Rotation and scale do not move a node's probes.
    IntrusivePtr<Node> second = probeNode({0, 0, 5}, {{0, 1, 0}, {0, 0, 1}});
    const float half = std::sqrt(0.5F);
    second->setRotation(0, 0, half, half); // 90 degrees about z
    second->setScale(3, 3, 3);

    info->update();
    LightProbesData* data = info->getData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(active.getData(), data); // created data reaches the active record
    ASSERT_EQ(data->getProbes().size(), 4U);
    const Vec3 expected[4] = {{10, 0, 0}, {11, 0, 0}, {0, 1, 5}, {0, 0, 6}};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(data->getProbes()[i].position, expected[i]) << i;
    EXPECT_EQ(data->getTetrahedrons().size(), 5U);
    EXPECT_FALSE(active.empty());
    for (const auto& model : models) EXPECT_EQ(model->getTetrahedronIndex(), -1);

    // Without rebuilding the cells, the probes move but cells and models' indices stay.
    for (const auto& model : models) model->setTetrahedronIndex(3);
    const std::vector<ks::gi::Tetrahedron> cells = data->getTetrahedrons();
    info->syncData(first, {{0, 0, 0}, {2, 0, 0}});
    info->update(false);
    EXPECT_EQ(data->getProbes()[1].position, Vec3(12, 0, 0));
    ASSERT_EQ(data->getTetrahedrons().size(), cells.size());
    for (size_t i = 0; i < cells.size(); ++i) {
        EXPECT_EQ(data->getTetrahedrons()[i].neighbours, cells[i].neighbours);
    }
    for (const auto& model : models) EXPECT_EQ(model->getTetrahedronIndex(), 3);

    // Three points are too few: the data empties and every model forgets its cell.
    info->syncData(second, {{0, 0, 0}});
    info->update(false);
    EXPECT_TRUE(data->getProbes().empty());
    EXPECT_TRUE(data->getTetrahedrons().empty());
    EXPECT_TRUE(active.empty());
    for (const auto& model : models) EXPECT_EQ(model->getTetrahedronIndex(), -1);
}

TEST_F(LightProbeInfoTest, SettingsReachTheActiveRecordOnlyWhenChanged) {
    IntrusivePtr<LightProbeInfo> fresh(new LightProbeInfo());
    fresh->setGIScale(2.0F);
    fresh->setGISamples(64);
    fresh->setShowConvex(true);
    IntrusivePtr<LightProbesData> data(new LightProbesData());
    fresh->setData(data);
    LightProbes record;
    fresh->activate(scene, &record);
    EXPECT_EQ(record.getGIScale(), 2.0F);
    EXPECT_EQ(record.getGISamples(), 64U);
    EXPECT_TRUE(record.isShowConvex());
    EXPECT_EQ(record.getBounces(), 2U);
    EXPECT_EQ(record.getData(), data.get());

    // An unchanged value leaves the record alone; a new one reaches both.
    record.setGISamples(7);
    record.setReduceRinging(0.5F);
    fresh->setGISamples(64);
    fresh->setReduceRinging(0.0F);
    EXPECT_EQ(record.getGISamples(), 7U);
    EXPECT_EQ(record.getReduceRinging(), 0.5F);
    fresh->setGISamples(128);
    fresh->setBounces(4);
    fresh->setShowProbe(false);
    EXPECT_EQ(fresh->getGISamples(), 128U);
    EXPECT_EQ(record.getGISamples(), 128U);
    EXPECT_EQ(record.getBounces(), 4U);
    EXPECT_FALSE(record.isShowProbe());

    // New data is shared with the record; the record keeps its own reference.
    IntrusivePtr<LightProbesData> other(new LightProbesData());
    fresh->setData(other);
    EXPECT_EQ(record.getData(), other.get());
    fresh = nullptr;
    EXPECT_EQ(record.getData(), other.get());
    EXPECT_TRUE(record.empty());
}

TEST_F(LightProbeInfoTest, ClearingCoefficientsClearsModelsToo) {
    info->clearSHCoefficients(); // no data yet: nothing happens
    for (const auto& model : models) EXPECT_FALSE(model->cleared());

    // The settings do not own their nodes: the test keeps this one alive while it is read.
    const IntrusivePtr<Node> node =
        probeNode({0, 0, 0}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    info->update();
    for (auto& probe : info->getData()->getProbes()) probe.coefficients.assign(9, Vec3(1, 1, 1));
    ASSERT_TRUE(info->getData()->hasCoefficients());
    info->clearSHCoefficients();
    for (const auto& probe : info->getData()->getProbes()) EXPECT_TRUE(probe.coefficients.empty());
    for (const auto& model : models) EXPECT_TRUE(model->cleared());
}

TEST_F(LightProbeInfoTest, BakeNotificationsReachTheSceneParentsFirst) {
    IntrusivePtr<Node> a(new Node("a"));
    IntrusivePtr<Node> a1(new Node("a1"));
    IntrusivePtr<Node> b(new Node("b"));
    scene->addChild(a);
    a->addChild(a1);
    scene->addChild(b);
    std::vector<std::string> order;
    for (Node* node : {static_cast<Node*>(scene.get()), a.get(), a1.get(), b.get()}) {
        node->addEventListener<Node::LightProbeBakingChanged>(
            [&order](Node* target, auto& /*event*/) { order.push_back(target->getName()); });
    }
    EXPECT_EQ(Node::LightProbeBakingChanged::SLOT, 37U);

    info->onProbeBakeCleared(); // without data: the nodes are still told
    const std::vector<std::string> walk = {"scene", "a", "a1", "b"};
    EXPECT_EQ(order, walk);
    order.clear();
    info->onProbeBakeFinished();
    EXPECT_EQ(order, walk);
    order.clear();
    info->onProbeBakingChanged(a);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "a1"}));
    info->onProbeBakingChanged(nullptr);
}

TEST(LightProbeSettingsTest, WithoutSceneOrRecord) {
    // An info never activated still builds its data; model steps are skipped.
    IntrusivePtr<LightProbeInfo> info(new LightProbeInfo());
    IntrusivePtr<Node> node(new Node("n"));
    info->addNode(node);
    info->syncData(node, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    info->update();
    ASSERT_NE(info->getData(), nullptr);
    EXPECT_FALSE(info->getData()->empty());
    info->clearSHCoefficients();
    info->onProbeBakeCleared();
    info->setGIScale(3.0F);
    EXPECT_EQ(info->getGIScale(), 3.0F);

    // A scene without a render root has no render scene.
    IntrusivePtr<ks::Scene> scene(new ks::Scene());
    EXPECT_EQ(scene->getRenderScene(), nullptr);
    info->activate(scene, nullptr);
    info->update();
    info->clearSHCoefficients();
}

// The info outlives a scene it was activated with (a script kept the info alone): it reads no
// scene, and a bake notification or an update walks nothing (ASan shows a walk into the freed
// scene).
TEST(LightProbeSettingsTest, AFreedSceneIsForgotten) {
    IntrusivePtr<LightProbeInfo> info(new LightProbeInfo());
    {
        IntrusivePtr<ks::Scene> scene(new ks::Scene("gone"));
        info->activate(scene, nullptr);
        ASSERT_EQ(info->getScene(), scene.get());
    }
    EXPECT_EQ(info->getScene(), nullptr);
    info->onProbeBakeFinished();
    info->onProbeBakeCleared();
    info->update();
}

TEST(LightProbeSettingsTest, PipelineSceneDataOwnsTheActiveRecord) {
    ks::pipeline::PipelineSceneData sceneData;
    ASSERT_NE(sceneData.getLightProbes(), nullptr);
    EXPECT_TRUE(sceneData.getLightProbes()->empty());
    EXPECT_EQ(sceneData.getLightProbes()->getGISamples(), 1024U);
}

} // namespace
