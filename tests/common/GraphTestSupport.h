#pragma once

#include "platform/media/MediaGraph.h"

#include <QString>

#include <vector>

// The name a filter was added to its graph under; empty when it has none.
inline QString FilterName(IBaseFilter* filter) {
    FILTER_INFO info;
    if (!filter || FAILED(filter->QueryFilterInfo(&info)))
        return {};
    return info.achName;
}

// A graph's filters in the order they were added.
inline std::vector<ComPtr<IBaseFilter>> FiltersOf(IFilterGraph* graph) {
    std::vector<ComPtr<IBaseFilter>> result;
    ComPtr<IEnumFilters> filters;
    if (!graph || FAILED(graph->EnumFilters(filters.put())) || !filters)
        return result;
    for (;;) {
        ComPtr<IBaseFilter> filter;
        if (filters->Next(1, filter.put(), nullptr) != S_OK)
            return result;
        result.push_back(std::move(filter));
    }
}

inline std::vector<QString> FilterNames(IFilterGraph* graph) {
    std::vector<QString> names;
    for (const ComPtr<IBaseFilter>& filter : FiltersOf(graph))
        names.push_back(FilterName(filter.get()));
    return names;
}

// The first filter of the graph added under `name`, or null.
inline ComPtr<IBaseFilter> FilterNamed(IFilterGraph* graph, const QString& name) {
    for (const ComPtr<IBaseFilter>& filter : FiltersOf(graph))
        if (FilterName(filter.get()) == name)
            return filter;
    return nullptr;
}
