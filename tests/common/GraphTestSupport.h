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

// The names of a graph's filters in the order they were added.
inline std::vector<QString> FilterNames(IFilterGraph* graph) {
    std::vector<QString> names;
    ComPtr<IEnumFilters> filters;
    if (!graph || FAILED(graph->EnumFilters(filters.put())) || !filters)
        return names;
    for (;;) {
        ComPtr<IBaseFilter> filter;
        if (filters->Next(1, filter.put(), nullptr) != S_OK)
            return names;
        names.push_back(FilterName(filter.get()));
    }
}

// The first filter of the graph added under `name`, or null.
inline ComPtr<IBaseFilter> FilterNamed(IFilterGraph* graph, const QString& name) {
    ComPtr<IEnumFilters> filters;
    if (!graph || FAILED(graph->EnumFilters(filters.put())) || !filters)
        return nullptr;
    for (;;) {
        ComPtr<IBaseFilter> filter;
        if (filters->Next(1, filter.put(), nullptr) != S_OK)
            return nullptr;
        if (FilterName(filter.get()) == name)
            return filter;
    }
}
