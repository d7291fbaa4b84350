#include "kestrel/renderer/pipeline/GlobalDescriptorSetManager.h"

namespace ks::pipeline {

namespace {
uint32_t gLayoutFillCount = 0;
}

void GlobalDSManager::setDescriptorSetLayout() { ++gLayoutFillCount; }

uint32_t GlobalDSManager::getLayoutFillCount() { return gLayoutFillCount; }

} // namespace ks::pipeline
