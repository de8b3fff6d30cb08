/*
 * Keeps a graph of lazily built provider values and rebuilds what depends on a changed one.
 * elementFor creates an element at first use, ensureBuilt builds it, and addDependency records who
 * watches whom. A change goes through propagate, which marks direct dependents stale, and then
 * flush, which rebuilds the listened ones and calls listeners. Auto-dispose elements that nobody
 * listens to are removed by a queued collect. The state has no lock, so a scope belongs to the
 * thread that made it.
 */
#include "backend/providers/provider_registry.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <deque>
#include <functional>
#include <unordered_map>

#include "core/runtime/async.h"

namespace lw {

using provider_detail::ElementBase;
using provider_detail::SubscriptionNode;
using State = ElementBase::State;

QString providerArgumentText(qint64 value) {
  return QString::number(value);
}
QString providerArgumentText(const QString& value) {
  return value;
}

// The list is emptied before the callbacks run, so one registered meanwhile waits for the next
// round. A callback that throws is reported and the rest still run.
void ElementBase::runDisposers() {
  auto callbacks = std::exchange(disposers, {});
  for (auto& callback : callbacks) {
    try {
      callback();
    } catch (...) {
      reportUncaught(QStringLiteral("provider %1: onDispose").arg(provider.name()),
                     std::current_exception());
    }
  }
}

// The callback runs once: before the element's next build or when the element is disposed,
// whichever comes first.
void Ref::onDispose(std::function<void()> callback) {
  _scope->checkThread();
  _element->disposers.push_back(std::move(callback));
}

struct ProviderContainer::Impl {
  QThread* thread = QThread::currentThread();
  // Keyed by the address of a provider or of a family. The pointers lead into overrideList, which
  // must not change after construction.
  std::unordered_map<const void*, const Override*> overrides;
  std::vector<Override> overrideList;
  std::unordered_map<const ProviderBase*, std::unique_ptr<ElementBase>> elements;
  // Numbers elements by creation; the destructor uses it to take newer ones first.
  quint64 nextOrder = 1;
  // The elements being built, outermost first. While it is not empty, flush and collect do nothing
  // and value changes are refused.
  std::vector<ElementBase*> buildStack;
  // May hold elements that a read has rebuilt since, so flush checks the state again.
  std::deque<ElementBase*> staleQueue;
  std::vector<ElementBase*> pendingNotify;
  bool flushing = false;
  bool disposing = false;
  bool collectScheduled = false;
  // Receiver of the queued collect call. Destroying it discards a call still waiting in the event
  // queue, which would otherwise use a dead Impl.
  std::unique_ptr<QObject> context = std::make_unique<QObject>();

  void build(ElementBase& element) {
    // Invariant 1: the old edges go before the build records the new ones.
    const bool rebuilding = element.state != State::unbuilt;
    // A dependency that loses its last dependent here is not collected at once, so the build below
    // can watch it again and find its value intact.
    for (ElementBase* dependency : element.dependencies) removeDependent(*dependency, element);
    element.dependencies.clear();
    element.runDisposers();
    element.state = State::building;
    buildStack.push_back(&element);
    const bool changed = element.runBuild();
    buildStack.pop_back();
    element.state = State::built;
    // A first build has no earlier value to differ from. When a rebuild gives an unchanged value
    // the wave stops: if C watches B and B comes out the same, C is not rebuilt.
    if (rebuilding && changed) propagate(element);
  }

  // The element's value changed: mark its dependents stale and queue them and its listeners.
  void propagate(ElementBase& element) {
    for (ElementBase* dependent : element.dependents) {
      // An element already stale is queued or waits for its next read, so it is not queued twice.
      if (dependent->state != State::built) continue;
      dependent->state = State::stale;
      staleQueue.push_back(dependent);
    }
    if (!element.subscriptions.empty() &&
        std::find(pendingNotify.begin(), pendingNotify.end(), &element) == pendingNotify.end())
      pendingNotify.push_back(&element);
  }

  // Rebuilds the listened stale elements, then tells listeners; repeats until both are done
  // (invariant 3 holds when it returns).
  void flush() {
    // A call from inside a listener or a build returns at once; a flush already running picks up
    // the new queue entries in its loop.
    if (flushing || !buildStack.empty() || disposing) return;
    flushing = true;
    while (true) {
      // Stale elements go before notifications, so listeners run after the queued rebuilds.
      if (!staleQueue.empty()) {
        ElementBase* element = staleQueue.front();
        staleQueue.pop_front();
        // Elements without listeners stay stale and are rebuilt by the next read.
        if (element->state == State::stale && element->listened()) build(*element);
        continue;
      }
      if (!pendingNotify.empty()) {
        ElementBase* element = pendingNotify.front();
        pendingNotify.erase(pendingNotify.begin());
        const auto nodes = element->subscriptions;  // a listener may cancel others
        for (const auto& node : nodes) {
          // An earlier listener of this round may have cancelled this node; the copied list still
          // holds it.
          if (!node->element) continue;
          try {
            node->onChange();
          } catch (...) {
            reportUncaught(QStringLiteral("provider %1: listener").arg(element->provider.name()),
                           std::current_exception());
          }
        }
        continue;
      }
      break;
    }
    flushing = false;
  }

  void removeDependent(ElementBase& of, ElementBase& dependent) {
    auto& list = of.dependents;
    list.erase(std::remove(list.begin(), list.end(), &dependent), list.end());
    maybeScheduleCollect(of);
  }

  // One queued pass serves all candidates, so a second request while one is waiting adds nothing.
  void maybeScheduleCollect(ElementBase& element) {
    if (!element.autoDispose() || element.listened() || collectScheduled || disposing) return;
    collectScheduled = true;
    // Queued rather than direct, so an element that is read first and listened to right afterwards
    // survives.
    QMetaObject::invokeMethod(
        context.get(),
        [this] {
          collectScheduled = false;
          collect();
        },
        Qt::QueuedConnection);
  }

  void collect() {
    if (flushing || !buildStack.empty() || disposing) {
      collectScheduled = false;
      return;
    }
    bool again = true;
    while (again) {
      again = false;
      for (auto& [provider, element] : elements) {
        if (element->autoDispose() && !element->listened() && element->state != State::building) {
          dispose(*element);
          again = true;
          // dispose erases from the map being iterated, which invalidates the iterator. The scan
          // starts over, which also catches dependencies that have just become unused.
          break;
        }
      }
    }
  }

  void dispose(ElementBase& element) {
    for (ElementBase* dependency : element.dependencies) {
      auto& list = dependency->dependents;
      list.erase(std::remove(list.begin(), list.end(), &element), list.end());
    }
    element.dependencies.clear();
    // Disposers run before the value is dropped.
    element.runDisposers();
    // Detached nodes make a later cancel() of their subscription a no-op instead of a use of a
    // dead element.
    for (auto& node : element.subscriptions) node->element = nullptr;
    element.subscriptions.clear();
    element.dropValue();
    // The queues hold raw pointers, so the element has to leave them before it is freed.
    std::erase(staleQueue, &element);
    std::erase(pendingNotify, &element);
    // Frees the element, so it has to come last.
    elements.erase(&element.provider);
  }

  // Starts at the target's place in the build stack. With a, b, c being built and b asked for
  // again, the text ends in "b -> c -> b".
  QString cycleText(const ElementBase& target) const {
    QStringList names;
    auto it = std::find(buildStack.begin(), buildStack.end(), &target);
    auto nameOf = [](const ElementBase* e) {
      return e->provider.name().isEmpty() ? QStringLiteral("(unnamed)") : e->provider.name();
    };
    for (; it != buildStack.end(); ++it) names << nameOf(*it);
    names << nameOf(&target);
    return QStringLiteral("Provider cycle: %1").arg(names.join(QStringLiteral(" -> ")));
  }
};

ProviderContainer::ProviderContainer(std::vector<Override> overrides)
    : _impl(std::make_unique<Impl>()) {
  _impl->overrideList = std::move(overrides);
  // When two overrides have the same target, the later one wins.
  for (const Override& o : _impl->overrideList) _impl->overrides[o.target()] = &o;
}

ProviderContainer::~ProviderContainer() {
  Impl& impl = *_impl;
  // Set first, so disposers run below can neither create elements nor start a flush or a
  // collection.
  impl.disposing = true;
  // Dependents first: take the newest element nobody depends on, until none is left.
  while (!impl.elements.empty()) {
    ElementBase* next = nullptr;
    for (auto& [provider, element] : impl.elements) {
      if (!element->dependents.empty()) continue;
      if (!next || element->order > next->order) next = element.get();
    }
    if (!next) {  // cannot happen (invariant 2); never loop without end
      for (auto& [provider, element] : impl.elements)
        if (!next || element->order > next->order) next = element.get();
      next->dependents.clear();
    }
    impl.dispose(*next);
  }
}

void ProviderContainer::checkThread() const {
  if (QThread::currentThread() != _impl->thread)
    throw StateError(QStringLiteral("Providers are used on the thread that made their scope only"));
}

ElementBase& ProviderContainer::elementFor(const ProviderBase& provider) {
  Impl& impl = *_impl;
  if (impl.disposing)
    throw StateError(QStringLiteral("Provider %1 was asked for while its scope is disposed")
                         .arg(provider.name()));
  auto it = impl.elements.find(&provider);
  if (it != impl.elements.end()) return *it->second;
  std::shared_ptr<void> payload;
  auto o = impl.overrides.find(&provider);
  // An override of the exact provider takes precedence over one of its family.
  if (o == impl.overrides.end() && provider.family()) o = impl.overrides.find(provider.family());
  if (o != impl.overrides.end()) payload = o->second->payloadFor(provider);
  // The payload is null without an override. The element is created unbuilt; ensureBuilt does the
  // building.
  auto element = provider.createElement(*this, payload);
  element->order = impl.nextOrder++;
  return *impl.elements.emplace(&provider, std::move(element)).first->second;
}

void ProviderContainer::ensureBuilt(ElementBase& element) {
  // Asking for an element whose build is still running means that it depends on itself, directly
  // or through others.
  if (element.state == State::building) throw ProviderCycleError(_impl->cycleText(element));
  if (element.state == State::unbuilt || element.state == State::stale) _impl->build(element);
}

void ProviderContainer::addDependency(ElementBase& dependent, ElementBase& on) {
  auto& deps = dependent.dependencies;
  // Watching the same provider twice in one build keeps a single edge, which assertInvariants
  // relies on.
  if (std::find(deps.begin(), deps.end(), &on) != deps.end()) return;
  deps.push_back(&on);
  on.dependents.push_back(&dependent);
}

ProviderSubscription ProviderContainer::addSubscription(ElementBase& element,
                                                        std::function<void()> onChange) {
  // The element and the subscription share the node. Either side ends the link by clearing
  // node->element.
  auto node = std::make_shared<SubscriptionNode>();
  node->element = &element;
  node->onChange = std::move(onChange);
  element.subscriptions.push_back(node);
  return ProviderSubscription(node);
}

void ProviderContainer::checkNotBuilding(const ElementBase& element) const {
  if (!_impl->buildStack.empty())
    throw StateError(QStringLiteral("Provider %1 changed while a provider was built")
                         .arg(element.provider.name()));
}

void ProviderContainer::published(ElementBase& element) {
  _impl->propagate(element);
  _impl->flush();
}

void ProviderContainer::afterRead(ElementBase& element) {
  // The read may have rebuilt a stale element and so queued others; they are settled before the
  // collection check.
  _impl->flush();
  _impl->maybeScheduleCollect(element);
}

void ProviderContainer::invalidate(const ProviderBase& provider) {
  checkThread();
  auto it = _impl->elements.find(&provider);
  if (it == _impl->elements.end()) return;
  ElementBase& element = *it->second;
  // An unbuilt or stale element will be built at its next use anyway, and one being built is left
  // to finish.
  if (element.state != State::built) return;
  element.state = State::stale;
  _impl->staleQueue.push_back(&element);
  _impl->flush();
}

bool ProviderContainer::contains(const ProviderBase& provider) const {
  return _impl->elements.count(&provider) > 0;
}

// Checks that each edge is recorded exactly once at both ends (1), that no cycle exists (2) and
// that no listened element is left stale (3); throws a StateError at the first breach.
void ProviderContainer::assertInvariants() const {
  const Impl& impl = *_impl;
  auto known = [&](const ElementBase* e) {
    auto it = impl.elements.find(&e->provider);
    return it != impl.elements.end() && it->second.get() == e;
  };
  auto broken = [](int number, const QString& name) {
    throw StateError(
        QStringLiteral("Provider invariant %1 broken at %2").arg(QString::number(number), name));
  };
  for (const auto& [provider, element] : impl.elements) {
    for (const ElementBase* d : element->dependencies) {
      if (!known(d) || std::count(d->dependents.begin(), d->dependents.end(), element.get()) != 1)
        broken(1, element->provider.name());
    }
    for (const ElementBase* d : element->dependents) {
      if (!known(d) ||
          std::count(d->dependencies.begin(), d->dependencies.end(), element.get()) != 1)
        broken(1, element->provider.name());
    }
    // Stale listened elements are normal during a flush or a build, so this is checked at rest
    // only.
    if (!impl.flushing && impl.buildStack.empty() && element->state == State::stale &&
        element->listened())
      broken(3, element->provider.name());
  }
  // Invariant 2: the dependency edges form no cycle (depth-first, colouring the elements).
  std::unordered_map<const ElementBase*, int> colour;  // 1 = on the path, 2 = done
  std::function<void(const ElementBase*)> visit = [&](const ElementBase* e) {
    colour[e] = 1;
    for (const ElementBase* d : e->dependencies) {
      // Meeting an element still on the current path closes a cycle; one marked 2 was fully
      // explored and is skipped.
      if (colour[d] == 1) broken(2, d->provider.name());
      if (colour[d] == 0) visit(d);
    }
    colour[e] = 2;
  };
  for (const auto& [provider, element] : impl.elements)
    if (colour[element.get()] == 0) visit(element.get());
}

void ProviderContainer::collectUnused() {
  checkThread();
  // Collects immediately instead of waiting for the event loop.
  _impl->collect();
}

// ---- ProviderSubscription ----------------------------------------------------------------------

ProviderSubscription::ProviderSubscription(ProviderSubscription&& other) noexcept
    : _node(std::move(other._node)) {}

ProviderSubscription& ProviderSubscription::operator=(ProviderSubscription&& other) noexcept {
  if (this != &other) {
    // The old subscription ends first; otherwise its listener would stay registered with no handle
    // left to cancel it.
    cancel();
    _node = std::move(other._node);
  }
  return *this;
}

ProviderSubscription::~ProviderSubscription() {
  cancel();
}

bool ProviderSubscription::isActive() const {
  // Also false once the element was disposed, even if cancel() was never called.
  return _node && _node->element;
}

void ProviderSubscription::cancel() {
  if (!_node) return;
  // Both links are cleared before anything else, so a repeated cancel() finds nothing to do.
  auto node = std::exchange(_node, {});
  ElementBase* element = std::exchange(node->element, nullptr);
  if (!element) return;
  auto& list = element->subscriptions;
  list.erase(std::remove(list.begin(), list.end(), node), list.end());
  // The element's scope is alive (its end clears node->element). Collection is deferred, so
  // cancelling inside a listener is safe.
  auto& scope = element->ref.container();
  scope._impl->maybeScheduleCollect(*element);
}

}  // namespace lw
