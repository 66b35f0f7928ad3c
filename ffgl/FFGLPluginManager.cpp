/*
 * Stores parameter records in a vector and finds them by a linear search on their index. The
 * registration methods all go through AddParam, which yields a fresh record that they then
 * complete with default and element count. Elements and groups are attached afterwards by index,
 * so the parameter has to be registered first.
 */
#include "ffgl/FFGLPluginManager.h"

#include <algorithm>
#include <cmath>

namespace {
std::string Text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }
}  // namespace

const CFFGLPluginManager::ParamInfo* CFFGLPluginManager::FindParamInfo(FFUInt32 index) const {
  for (const ParamInfo& p : params) {
    if (p.id == index) return &p;
  }
  return nullptr;
}

CFFGLPluginManager::ParamInfo* CFFGLPluginManager::FindParamInfo(FFUInt32 index) {
  for (ParamInfo& p : params) {
    if (p.id == index) return &p;
  }
  return nullptr;
}

FFUInt32 CFFGLPluginManager::GetNumParamElements(FFUInt32 index) const {
  const ParamInfo* p = FindParamInfo(index);
  return p != nullptr ? p->elementCount : 0;
}

CFFGLPluginManager::ParamInfo& CFFGLPluginManager::AddParam(FFUInt32 index, const char* name,
                                                            FFUInt32 type) {
  // Registering an index again replaces its record, so a record is never reported twice.
  ParamInfo* existing = FindParamInfo(index);
  // Growing the vector may move the records, so a pointer or reference to one holds only until the
  // next new index is added.
  if (existing == nullptr) {
    params.emplace_back();
    existing = &params.back();
  }
  *existing = ParamInfo();
  // The record was just reset, so registering an index again also drops its elements, range and
  // group, but keeps its place in the order.
  existing->id = index;
  existing->name = Text(name);
  existing->type = type;
  return *existing;
}

void CFFGLPluginManager::SetParamInfo(FFUInt32 index, const char* name, FFUInt32 type,
                                      float defaultValue) {
  ParamInfo& p = AddParam(index, name, type);
  // NaN becomes 0, 1.5 becomes 1 and -0.2 becomes 0.
  p.defaultValue = std::isnan(defaultValue) ? 0.0f : std::min(1.0f, std::max(0.0f, defaultValue));
  p.elementCount = 1;
}

void CFFGLPluginManager::SetParamInfo(FFUInt32 index, const char* name, FFUInt32 type,
                                      bool defaultValue) {
  ParamInfo& p = AddParam(index, name, type);
  p.defaultValue = defaultValue ? 1.0f : 0.0f;
  p.elementCount = 0;
}

void CFFGLPluginManager::SetOptionParamInfo(FFUInt32 index, const char* name,
                                            FFUInt32 elementCount, float defaultValue) {
  ParamInfo& p = AddParam(index, name, FF_TYPE_OPTION);
  p.defaultValue = defaultValue;
  p.elements.resize(elementCount);
  p.elementCount = elementCount;
}

void CFFGLPluginManager::SetParamElementInfo(FFUInt32 index, FFUInt32 element, const char* name,
                                             float value) {
  ParamInfo* p = FindParamInfo(index);
  // An unknown index or element is ignored; passing this test also guarantees that element 0
  // exists for the range below.
  if (p == nullptr || element >= p->elements.size()) return;
  p->elements[element].name = Text(name);
  p->elements[element].value = value;
  // Options report the span of their element values as their range, so that a host that maps
  // a control onto the range reaches every element.
  float lo = p->elements[0].value, hi = p->elements[0].value;
  // Recomputed on each call, with elements not yet set counting as 0: valuing three elements 1, 2,
  // 3 in turn gives 0..1, then 0..2, and finally 1..3.
  for (const ParamElement& e : p->elements) {
    lo = std::min(lo, e.value);
    hi = std::max(hi, e.value);
  }
  p->range = RangeStruct{lo, hi};
}

void CFFGLPluginManager::SetParamGroup(FFUInt32 index, const char* group) {
  ParamInfo* p = FindParamInfo(index);
  if (p != nullptr) p->group = Text(group);
}
