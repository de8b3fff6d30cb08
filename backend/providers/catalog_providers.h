// The catalogue entries of the subscriptions screens.
//
//   newsgroupCatalogProvider   every newsgroup of an NNTP server: fetchNewsgroups with its
//                              defaults (connectNntp, 120 s per step, the standard charsets)
#pragma once

#include <QList>
#include <functional>
#include <qcoro/qcorotask.h>

#include "backend/providers/provider_registry.h"
#include "core/model/records.h"
#include "nntp/newsgroup_catalog.h"

namespace lw {

using NewsgroupCatalogFetch = std::function<QCoro::Task<QList<NewsgroupInfo>>(ServerConfig)>;
extern const Provider<NewsgroupCatalogFetch> newsgroupCatalogProvider;

}  // namespace lw
