// The cluster programs run: their GLES 3 form on Mesa's software OpenGL ES 3.1 (an EGL context
// without a surface), fed with the constants and light slots the culling object writes for
// real scene lights. Skipped with a reason where the machine has no such context.

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/renderer/pipeline/classic/ClusterLightCulling.h"
#include "kestrel/renderer/pipeline/classic/ClusterLightCullingPrograms.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/PointLight.h"
#include "kestrel/scene/RangedDirectionalLight.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/SphereLight.h"
#include "kestrel/scene/SpotLight.h"
#include "tests/renderer/pipeline/classic/compute/ClusterLightCullingAccess.h"
#include "tests/support/scene/PipelineRoot.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl31.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Its own names: the test programs compile several files as one unit.
namespace cluster_light_culling_run_test {
namespace {

using ks::IntrusivePtr;
using ks::Vec3;
using ks::pipeline::ClusterLightCulling;

// The tests rely on this being 16 x 8 x 24 = 3072: cluster c lies in depth slice c / 128, and 3071
// is the last cluster.
constexpr uint32_t CLUSTERS = ClusterLightCulling::CLUSTER_COUNT;

// One GLES 3.1 context on the surfaceless platform, current on this thread while alive.
class GlesContext {
public:
    // Every failing step returns early and leaves _ready false, which the fixture turns into a
    // skip instead of a failure.
    GlesContext() {
        // The platform display call belongs to an EGL extension, so its address is looked up at
        // run time instead of being linked.
        const auto getDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!getDisplay) return;
        _display = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        EGLint major = 0;
        EGLint minor = 0;
        if (_display == EGL_NO_DISPLAY || !eglInitialize(_display, &major, &minor)) return;
        // Mesa's software driver keeps a small block to the end of the process; kept mapped
        // until then, the leak checker can name the driver (tools/lsan.supp) instead of an
        // unloaded module.
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void*) {
                // This has to follow eglInitialize, which loads the driver. RTLD_NOLOAD finds only
                // a library that is already mapped, and RTLD_NODELETE then keeps it mapped after
                // eglTerminate.
                if (info->dlpi_name && std::strstr(info->dlpi_name, "/dri/")) {
                    dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
                }
                // Zero tells dl_iterate_phdr to go on to the next module.
                return 0;
            },
            nullptr);
        // The bound API decides what kind of context eglCreateContext makes, so this comes first.
        eglBindAPI(EGL_OPENGL_ES_API);
        const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 1,
                                     EGL_NONE};
        _context = eglCreateContext(_display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
        if (_context == EGL_NO_CONTEXT) return;
        // Compute dispatches need no framebuffer, so the context is made current without a draw or
        // read surface.
        _ready = eglMakeCurrent(_display, EGL_NO_SURFACE, EGL_NO_SURFACE, _context) == EGL_TRUE;
    }
    // Also runs after a constructor that stopped halfway, hence the checks against the default
    // handles. The context is released from the thread first, because EGL defers destroying a
    // context that is still current.
    ~GlesContext() {
        if (_display == EGL_NO_DISPLAY) return;
        eglMakeCurrent(_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (_context != EGL_NO_CONTEXT) eglDestroyContext(_display, _context);
        eglTerminate(_display);
    }
    // A copy would destroy the same context and terminate the same display a second time.
    GlesContext(const GlesContext&) = delete;
    GlesContext& operator=(const GlesContext&) = delete;

    bool ready() const { return _ready; }

private:
    EGLDisplay _display{EGL_NO_DISPLAY};
    EGLContext _context{EGL_NO_CONTEXT};
    bool _ready{false};
};

// A linked compute program; 0 with the log on failure.
GLuint computeProgram(const std::string& source, std::string& log) {
    const GLuint shader = glCreateShader(GL_COMPUTE_SHADER);
    // GLSL wants the version line before everything else. glShaderSource joins the two strings, so
    // the program text itself must not carry a version line.
    const char* texts[] = {"#version 310 es\n", source.c_str()};
    glShaderSource(shader, 2, texts, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    std::array<char, 4096> info{};
    if (!ok) {
        glGetShaderInfoLog(shader, info.size(), nullptr, info.data());
        log = info.data();
        glDeleteShader(shader);
        return 0;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, shader);
    glLinkProgram(program);
    // The shader is still attached, so GL only marks it for deletion and frees it together with
    // the program.
    glDeleteShader(shader);
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        glGetProgramInfoLog(program, info.size(), nullptr, info.data());
        log = info.data();
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

// Leaves the new buffer bound to the target and hands its name to the caller, who must delete it.
// Null data reserves the bytes with undefined contents.
GLuint buffer(GLenum target, const void* data, size_t bytes) {
    GLuint name = 0;
    glGenBuffers(1, &name);
    glBindBuffer(target, name);
    glBufferData(target, static_cast<GLsizeiptr>(bytes), data, GL_DYNAMIC_COPY);
    return name;
}

// Copies the first count elements out of a storage buffer. The caller must have issued a
// GL_BUFFER_UPDATE_BARRIER_BIT barrier after the dispatch that wrote them. T must be plain data,
// since it is filled with memcpy; if mapping fails, the values stay zero.
template <typename T>
std::vector<T> readBack(GLuint name, size_t count) {
    std::vector<T> values(count);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, name);
    const void* mapped = glMapBufferRange(
        GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(count * sizeof(T)), GL_MAP_READ_BIT);
    if (mapped) std::memcpy(values.data(), mapped, count * sizeof(T));
    glUnmapBuffer(GL_SHADER_STORAGE_BUFFER);
    return values;
}

struct Box {
    Vec3 min;
    Vec3 max;
};

// What the three programs leave behind for one frame.
struct Culled {
    // One cell per cluster: element 0 is the offset of its first entry in indices, element 1 the
    // number of entries.
    std::vector<std::array<uint32_t, 4>> grid;
    std::vector<uint32_t> indices;
    // The running count of index entries handed out to clusters, equal to the sum of all the cell
    // counts.
    uint32_t globalIndex{0};

    // The light indices listed for a cluster.
    std::vector<uint32_t> lightsOf(uint32_t cluster) const {
        // A cell starting with {5, 3} yields indices[5], indices[6] and indices[7]. The grid must
        // have been filled, so tests assert its size before calling this.
        const auto& cell = grid[cluster];
        return {indices.begin() + cell[0], indices.begin() + cell[0] + cell[1]};
    }
};

// A camera at the origin looking down -z (identity view: view space is world space) on a
// 64 x 32 window, near 1, far 1000, and lights placed by hand, on a GLES 3.1 context.
class ClusterLightCullingRunTest : public kstest::PipelineRootTest {
protected:
    void SetUp() override {
        PipelineRootTest::SetUp();
        if (HasFatalFailure()) return;
        gles = std::make_unique<GlesContext>();
        // The skip leaves SetUp here, but TearDown still runs; that is why it checks scene and
        // camera for null.
        if (!gles->ready()) GTEST_SKIP() << "no surfaceless EGL context with OpenGL ES 3.1";
        scene = new ks::scene::RenderScene();
        scene->activate();
        camera = new ks::scene::Camera(&device);
        ks::scene::ICameraInfo info;
        info.name = "eye";
        info.node = new ks::Node("eye");
        info.projection = ks::scene::Camera::PROJECTION_PERSPECTIVE;
        camera->initialize(info);
        camera->attachToScene(scene);
        camera->setNearClip(1.0F);
        camera->setFarClip(1000.0F);
        camera->update(true);
        culling = std::make_unique<ClusterLightCulling>(classic);
    }
    void TearDown() override {
        culling.reset();
        if (scene) {
            scene->removeSphereLights();
            scene->removeSpotLights();
            scene->removePointLights();
            scene->removeRangedDirLights();
        }
        if (camera) camera->destroy();
        camera = nullptr;
        scene = nullptr;
        // The context outlives the other objects of the fixture. Destroying it also frees GL
        // objects left behind when a failed assertion jumps over releaseGl.
        gles.reset();
        PipelineRootTest::TearDown();
    }

    void sphere(const Vec3& at, float range) {
        IntrusivePtr<ks::scene::SphereLight> light = new ks::scene::SphereLight();
        light->setPosition(at);
        light->setRange(range);
        scene->addSphereLight(light);
    }
    void point(const Vec3& at, float range) {
        IntrusivePtr<ks::scene::PointLight> light = new ks::scene::PointLight();
        light->setPosition(at);
        light->setRange(range);
        scene->addPointLight(light);
    }
    static IntrusivePtr<ks::Node> nodeAt(const Vec3& at) {
        IntrusivePtr<ks::Node> node = new ks::Node("light");
        node->setPosition(at.x, at.y, at.z);
        return node;
    }
    // Along -z, or along +z when turned.
    void spot(const Vec3& at, bool turned) {
        IntrusivePtr<ks::scene::SpotLight> light = new ks::scene::SpotLight();
        IntrusivePtr<ks::Node> node = nodeAt(at);
        // The quaternion (0, 1, 0, 0) in x, y, z, w order is a half turn about the y axis, which
        // takes -z to +z.
        if (turned) node->setRotation(0.0F, 1.0F, 0.0F, 0.0F);
        light->setNode(node);
        light->setRange(20.0F);
        light->setSpotAngle(0.6F);
        light->update();
        scene->addSpotLight(light);
    }
    void ranged(const Vec3& at) {
        IntrusivePtr<ks::scene::RangedDirectionalLight> light =
            new ks::scene::RangedDirectionalLight();
        light->setNode(nodeAt(at));
        light->update();
        scene->addRangedDirLight(light);
    }

    // The culling object's constants and light slots for the camera.
    void prepare() { ks::pipeline::ClusterLightCullingAccess::update(*culling, camera.get()); }

    // Compiles a program and keeps its name for releaseGl. A failure is recorded with the log but
    // does not stop the test: callers check for 0 and return empty results, which then fail the
    // size assertions. A stored 0 does no harm, as glDeleteProgram ignores it.
    GLuint program(const std::string& source) {
        std::string log;
        const GLuint made = computeProgram(source, log);
        EXPECT_NE(made, 0U) << log;
        programs.push_back(made);
        return made;
    }
    // Uploads the constants as they stand now, so prepare() must have run. They go to uniform
    // binding point 0, the one bindConstants assigns to the block.
    GLuint constants() {
        const GLuint ubo = buffer(GL_UNIFORM_BUFFER, culling->getConstants().data(),
                                  ClusterLightCulling::CONSTANTS_BYTES);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, ubo);
        buffers.push_back(ubo);
        return ubo;
    }
    // The binding must match the one the program declares for its storage block. Uniform and
    // storage buffers have separate binding points, so storage binding 0 does not disturb the
    // constants.
    GLuint storage(uint32_t binding, const void* data, size_t bytes) {
        const GLuint ssbo = buffer(GL_SHADER_STORAGE_BUFFER, data, bytes);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, ssbo);
        buffers.push_back(ssbo);
        return ssbo;
    }
    static void bindConstants(GLuint prog) {
        glUniformBlockBinding(prog, glGetUniformBlockIndex(prog, "KSConst"), 0);
    }

    // The build program's clusters for the prepared constants.
    std::vector<std::array<float, 4>> build(uint32_t zThreads) {
        const auto sources =
            ks::pipeline::clusterProgramSources(ks::pipeline::CLUSTER_API_GLES3, zThreads);
        const GLuint prog = program(sources.build);
        if (!prog) return {};
        bindConstants(prog);
        constants();
        const GLuint clusters = storage(1, nullptr, ClusterLightCulling::CLUSTER_BUFFER_BYTES);
        glUseProgram(prog);
        // A work group spans zThreads slices, so zThreads must divide 24: with 4, six groups cover
        // the whole depth.
        glDispatchCompute(1, 1, ClusterLightCulling::CLUSTERS_Z / zThreads);
        // Makes the shader's writes visible to the buffer mapping in readBack.
        glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
        return readBack<std::array<float, 4>>(clusters, 2 * CLUSTERS);
    }

    // Reset then culling over the given cluster boxes (every other cluster gets `rest`).
    Culled cull(uint32_t zThreads, const std::vector<std::pair<uint32_t, Box>>& boxes,
                const Box& rest) {
        const auto sources =
            ks::pipeline::clusterProgramSources(ks::pipeline::CLUSTER_API_GLES3, zThreads);
        const GLuint reset = program(sources.reset);
        const GLuint culling_ = program(sources.culling);
        if (!reset || !culling_) return {};
        std::vector<std::array<float, 4>> clusterData(2 * CLUSTERS);
        // Uses the layout the build program writes: the min corner of cluster c at element 2c, the
        // max corner at 2c + 1, both with w = 1.
        const auto place = [&clusterData](uint32_t cluster, const Box& box) {
            clusterData[2 * cluster] = {box.min.x, box.min.y, box.min.z, 1.0F};
            clusterData[2 * cluster + 1] = {box.max.x, box.max.y, box.max.z, 1.0F};
        };
        // The default goes in first so that the chosen boxes overwrite it.
        for (uint32_t c = 0; c < CLUSTERS; ++c) place(c, rest);
        for (const auto& [cluster, box] : boxes) place(cluster, box);

        const uint32_t stale = 777; // the reset program must clear it
        const GLuint globalIndex = storage(0, &stale, 4);
        glUseProgram(reset);
        glDispatchCompute(1, 1, 1);
        // The culling program reads and advances the global index as shader storage, so the reset
        // must be visible to it before the next dispatch.
        glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);

        bindConstants(culling_);
        constants();
        const std::vector<float>& lights = culling->getLightBufferData();
        storage(1, lights.data(), lights.size() * sizeof(float));
        const GLuint indices = storage(2, nullptr, ClusterLightCulling::LIGHT_INDEX_BUFFER_BYTES);
        const GLuint grid = storage(3, nullptr, ClusterLightCulling::LIGHT_GRID_BUFFER_BYTES);
        storage(4, clusterData.data(), clusterData.size() * sizeof(clusterData[0]));
        // The buffer the reset program cleared at binding 0 is the same one the culling program
        // counts in at binding 5.
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, globalIndex);
        glUseProgram(culling_);
        glDispatchCompute(1, 1, ClusterLightCulling::CLUSTERS_Z / zThreads);
        glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);

        Culled result;
        result.grid = readBack<std::array<uint32_t, 4>>(grid, CLUSTERS);
        result.indices =
            readBack<uint32_t>(indices, ClusterLightCulling::LIGHT_INDEX_BUFFER_BYTES / 4);
        result.globalIndex = readBack<uint32_t>(globalIndex, 1)[0];
        return result;
    }

    // Called at the end of each round so that the next work group depth starts with fresh buffers
    // and programs. Clearing the lists keeps a name from being deleted twice.
    void releaseGl() {
        for (const GLuint name : buffers) glDeleteBuffers(1, &name);
        for (const GLuint name : programs) glDeleteProgram(name);
        buffers.clear();
        programs.clear();
    }

    std::unique_ptr<GlesContext> gles;
    IntrusivePtr<ks::scene::RenderScene> scene;
    IntrusivePtr<ks::scene::Camera> camera;
    std::unique_ptr<ClusterLightCulling> culling;
    std::vector<GLuint> buffers;
    std::vector<GLuint> programs;
};

// Slices per work group. All three divide the 24 slices, giving 24, 12 and 6 groups, and the
// results must not depend on the choice.
constexpr uint32_t Z_THREADS[] = {1, 2, 4};

TEST_F(ClusterLightCullingRunTest, ClustersSliceTheFrustumExponentiallyAndTileTheScreen) {
    prepare();
    const float near = 1.0F;
    const float far = 1000.0F;
    // The half extents of the far plane, from the camera's own projection.
    const float halfHeight = far / camera->getMatProj().m[5];
    // A point at distance far reaches the screen edge when m[0] * x / far = 1, so x = far / m[0];
    // the height follows from m[5] in the same way.
    const float halfWidth = far / camera->getMatProj().m[0];
    for (const uint32_t z : Z_THREADS) {
        SCOPED_TRACE(z);
        const auto clusters = build(z);
        ASSERT_EQ(clusters.size(), 2U * CLUSTERS);
        float left = 0.0F;
        float right = 0.0F;
        float bottom = 0.0F;
        float top = 0.0F;
        for (uint32_t c = 0; c < CLUSTERS; ++c) {
            const auto& lo = clusters[2 * c];
            const auto& hi = clusters[2 * c + 1];
            const uint32_t slice = c / 128;
            // Each slice is deeper than the last by the constant factor 1000^(1/24), about 1.33:
            // slice 0 spans 1 to 1.33, slice 8 starts at 10 and slice 16 at 100.
            const float sliceNear = near * std::pow(far / near, static_cast<float>(slice) / 24.0F);
            const float sliceFar =
                near * std::pow(far / near, static_cast<float>(slice + 1) / 24.0F);
            // Depths are negative in view space, so the near face is the larger z and sits in the
            // max corner. The tolerance scales with the depth.
            ASSERT_NEAR(hi[2], -sliceNear, 1e-3F * sliceNear) << "cluster " << c;
            ASSERT_NEAR(lo[2], -sliceFar, 1e-3F * sliceFar) << "cluster " << c;
            ASSERT_EQ(lo[3], 1.0F);
            ASSERT_EQ(hi[3], 1.0F);
            ASSERT_LT(lo[0], hi[0]);
            ASSERT_LT(lo[1], hi[1]);
            // The extremes come from the last slice, where the frustum is widest. Starting from 0
            // works because the frustum lies on both sides of the view axis.
            left = std::min(left, lo[0]);
            right = std::max(right, hi[0]);
            bottom = std::min(bottom, lo[1]);
            top = std::max(top, hi[1]);
        }
        // 64 x 32 pixels make 16 x 8 tiles of 4 x 4: together they cover the frustum exactly.
        EXPECT_NEAR(left, -halfWidth, 1e-3F * halfWidth);
        EXPECT_NEAR(right, halfWidth, 1e-3F * halfWidth);
        EXPECT_NEAR(bottom, -halfHeight, 1e-3F * halfHeight);
        EXPECT_NEAR(top, halfHeight, 1e-3F * halfHeight);
        releaseGl();
    }
}

TEST_F(ClusterLightCullingRunTest, EachLightKindIsTestedByItsOwnShape) {
    // Cluster A around (0, 0, -10), cluster B around (50, 0, -200), the rest far to the side.
    const Box a{Vec3(-1.0F, -1.0F, -11.0F), Vec3(1.0F, 1.0F, -9.0F)};
    const Box b{Vec3(49.0F, -1.0F, -201.0F), Vec3(51.0F, 1.0F, -199.0F)};
    const Box rest{Vec3(300.0F, 300.0F, -901.0F), Vec3(301.0F, 301.0F, -900.0F)};
    sphere(Vec3(0.0F, 0.0F, -10.0F), 2.0F);   // 0: reaches A only
    sphere(Vec3(50.0F, 0.0F, -200.0F), 2.0F); // 1: reaches B only
    spot(Vec3(0.0F, 0.0F, -5.0F), false);     // 2: its cone holds A
    spot(Vec3(0.0F, 0.0F, -5.0F), true);      // 3: turned away from A
    point(Vec3(0.0F, 0.0F, -14.0F), 2.0F);    // 4: three units from A, range 2: nowhere
    ranged(Vec3(0.0F, 0.0F, -50.0F));         // 5: no extents in its slot: everywhere
    prepare();
    ASSERT_EQ(culling->getValidLights().size(), 6U);
    for (const uint32_t z : Z_THREADS) {
        SCOPED_TRACE(z);
        // Clusters 0 and 3071 lie in the first and last slices, so different work groups handle
        // them at every depth in Z_THREADS.
        const Culled culled = cull(z, {{0, a}, {3071, b}}, rest);
        ASSERT_EQ(culled.grid.size(), CLUSTERS);
        EXPECT_EQ(culled.lightsOf(0), (std::vector<uint32_t>{0, 2, 5}));
        EXPECT_EQ(culled.lightsOf(3071), (std::vector<uint32_t>{1, 5}));
        // Cluster 1 stands for those with the rest box, which only the ranged light reaches.
        EXPECT_EQ(culled.lightsOf(1), (std::vector<uint32_t>{5}));
        // Every cluster took its own range of the index list, from a cleared global index.
        uint32_t total = 0;
        for (const auto& cell : culled.grid) total += cell[1];
        EXPECT_EQ(culled.globalIndex, total);
        // Three lights in A, two in B and one in each of the other 3070 clusters: 3075 entries.
        EXPECT_EQ(total, 3 + 2 + (CLUSTERS - 2));
        releaseGl();
    }
}

TEST_F(ClusterLightCullingRunTest, ClusterListsTheFirstHundredLightsInOrder) {
    // 150 lights over one cluster: more than one batch when the work group is 16 x 8 x 1.
    for (int i = 0; i < 150; ++i) point(Vec3(0.0F, 0.0F, -10.0F), 5.0F);
    prepare();
    ASSERT_EQ(culling->getValidLights().size(), 150U);
    const Box a{Vec3(-1.0F, -1.0F, -11.0F), Vec3(1.0F, 1.0F, -9.0F)};
    const Box rest{Vec3(300.0F, 300.0F, -901.0F), Vec3(301.0F, 301.0F, -900.0F)};
    // The expected list is 0 to 99: the cap keeps the lowest light indices, even when the lights
    // are tested in several batches.
    std::vector<uint32_t> first100(100);
    for (uint32_t i = 0; i < 100; ++i) first100[i] = i;
    for (const uint32_t z : Z_THREADS) {
        SCOPED_TRACE(z);
        const Culled culled = cull(z, {{42, a}}, rest);
        ASSERT_EQ(culled.grid.size(), CLUSTERS);
        EXPECT_EQ(culled.lightsOf(42), first100);
        EXPECT_EQ(culled.grid[0][1], 0U);
        // Only listed lights take index space: the 50 beyond the cap do not advance the global
        // index, and the other clusters add nothing.
        EXPECT_EQ(culled.globalIndex, 100U);
        releaseGl();
    }
}

} // namespace

} // namespace cluster_light_culling_run_test
