// Machinery of the provider registry: the elements a scope keeps per provider, and the template
// members of provider_registry.h. Include provider_registry.h instead.
#pragma once

#include <concepts>
#include <exception>
#include <typeinfo>

namespace lw {
namespace provider_detail {

// Equal values do not rebuild dependents; values that cannot be compared always do.
template <typename T>
bool sameValue(const T& a, const T& b) {
  if constexpr (std::equality_comparable<T>) {
    return a == b;
  } else {
    return false;
  }
}

struct SubscriptionNode {
  ElementBase* element = nullptr;  // null once the subscription or its scope ended
  std::function<void()> onChange;
};

// What a scope keeps for one provider.
//
// States: unbuilt -> building -> built; built -> stale (a watched value changed, or invalidate)
// -> building -> built. Invariants:
//   1. `dependencies` holds what the last build watched, `dependents` who watched this; the two
//      lists mirror each other across elements.
//   2. No edge ever closes a cycle: a watch of a building element fails before the edge exists.
//   3. An element with dependents or subscriptions ("listened") is never left stale after a
//      flush; an unlistened stale element is built again on its next read.
class ElementBase {
 public:
  enum class State { unbuilt, building, built, stale };

  ElementBase(ProviderContainer& scope, const ProviderBase& provider)
      : provider(provider), ref(&scope, this) {}
  virtual ~ElementBase() = default;

  // Runs the provider's build and stores its value or error; answers whether they differ from
  // the ones before. Never throws.
  virtual bool runBuild() = 0;
  // Drops the value (and the notifier): the element is about to be destroyed.
  virtual void dropValue() = 0;

  bool listened() const { return !dependents.empty() || !subscriptions.empty(); }
  bool autoDispose() const { return provider.lifetime() == Lifetime::autoDispose; }
  void runDisposers();

  const ProviderBase& provider;
  Ref ref;
  State state = State::unbuilt;
  quint64 order = 0;
  std::vector<ElementBase*> dependencies;
  std::vector<ElementBase*> dependents;
  std::vector<std::shared_ptr<SubscriptionNode>> subscriptions;
  std::vector<std::function<void()>> disposers;
};

template <typename T>
class TypedElement : public ElementBase {
 public:
  using ElementBase::ElementBase;

  const T& get() const {
    if (error) std::rethrow_exception(error);
    if (!value)
      throw StateError(QStringLiteral("Provider %1 has no value yet").arg(provider.name()));
    return *value;
  }

  // Stores a value; answers whether it differs from the one before.
  bool assign(T next) {
    const bool changed = error || !value || !sameValue(*value, next);
    error = nullptr;
    value.emplace(std::move(next));
    return changed;
  }
  bool assignError(std::exception_ptr e) {
    error = std::move(e);
    value.reset();
    return true;
  }

  // A notifier's setState.
  void publish(T next) {
    ProviderContainer& scope = ref.container();
    scope.checkThread();
    scope.checkNotBuilding(*this);
    if (state == State::unbuilt)
      throw StateError(
          QStringLiteral("Provider %1 published before it was built").arg(provider.name()));
    if (!assign(std::move(next))) return;
    scope.published(*this);
  }

  void dropValue() override {
    value.reset();
    error = nullptr;
  }

  std::optional<T> value;
  std::exception_ptr error;
};

template <typename T>
class ValueElement final : public TypedElement<T> {
 public:
  ValueElement(ProviderContainer& scope, const ProviderBase& provider,
               typename Provider<T>::Build build)
      : TypedElement<T>(scope, provider), _build(std::move(build)) {}

  bool runBuild() override {
    try {
      return this->assign(_build(this->ref));
    } catch (...) {
      return this->assignError(std::current_exception());
    }
  }

 private:
  typename Provider<T>::Build _build;
};

template <typename N>
class NotifierElement final : public TypedElement<typename N::Value> {
 public:
  NotifierElement(ProviderContainer& scope, const ProviderBase& provider,
                  typename NotifierProvider<N>::Create create)
      : TypedElement<typename N::Value>(scope, provider), _create(std::move(create)) {}

  bool runBuild() override {
    try {
      if (!_notifier) {
        _notifier = _create();
        _notifier->_ref = &this->ref;
        _notifier->_element = this;
      }
      return this->assign(_notifier->build());
    } catch (...) {
      return this->assignError(std::current_exception());
    }
  }

  void dropValue() override {
    TypedElement<typename N::Value>::dropValue();
    _notifier.reset();
  }

  N* notifier() const { return _notifier.get(); }

 private:
  typename NotifierProvider<N>::Create _create;
  std::unique_ptr<N> _notifier;
};

}  // namespace provider_detail

// ---- Notifier ----------------------------------------------------------------------------------

template <typename T>
const T& Notifier<T>::state() const {
  if (!_element)
    throw StateError(QStringLiteral("A notifier was used before its provider built it"));
  return _element->get();
}

template <typename T>
void Notifier<T>::setState(T value) {
  if (!_element)
    throw StateError(QStringLiteral("A notifier was used before its provider built it"));
  _element->publish(std::move(value));
}

// ---- Providers ---------------------------------------------------------------------------------

template <typename T>
std::unique_ptr<provider_detail::ElementBase> Provider<T>::createElement(
    ProviderContainer& scope, const std::shared_ptr<void>& overridePayload) const {
  Build build = overridePayload ? *std::static_pointer_cast<Build>(overridePayload) : _build;
  return std::make_unique<provider_detail::ValueElement<T>>(scope, *this, std::move(build));
}

template <typename N>
std::unique_ptr<provider_detail::ElementBase> NotifierProvider<N>::createElement(
    ProviderContainer& scope, const std::shared_ptr<void>& overridePayload) const {
  Create create = overridePayload ? *std::static_pointer_cast<Create>(overridePayload) : _create;
  return std::make_unique<provider_detail::NotifierElement<N>>(scope, *this, std::move(create));
}

template <typename T, typename A>
const Provider<T>& ProviderFamily<T, A>::operator()(const A& argument) const {
  auto it = _members.find(argument);
  if (it == _members.end()) {
    Build build = _build;
    auto member = std::make_unique<Member>(
        this, argument, [build, argument](Ref& ref) { return build(ref, argument); });
    it = _members.emplace(argument, std::move(member)).first;
  }
  return *it->second;
}

template <typename T, typename A>
Override ProviderFamily<T, A>::overrideWith(Build build) const {
  Override o;
  o._target = this;
  o._perMember = [build](const ProviderBase& provider) -> std::shared_ptr<void> {
    const A argument = static_cast<const Member&>(provider)._argument;
    return std::make_shared<typename Provider<T>::Build>(
        [build, argument](Ref& ref) { return build(ref, argument); });
  };
  return o;
}

template <typename N, typename A>
const NotifierProvider<N>& NotifierFamily<N, A>::operator()(const A& argument) const {
  auto it = _members.find(argument);
  if (it == _members.end()) {
    Create create = _create;
    auto member =
        std::make_unique<Member>(this, argument, [create, argument]() { return create(argument); });
    it = _members.emplace(argument, std::move(member)).first;
  }
  return *it->second;
}

template <typename N, typename A>
Override NotifierFamily<N, A>::overrideWith(Create create) const {
  Override o;
  o._target = this;
  o._perMember = [create](const ProviderBase& provider) -> std::shared_ptr<void> {
    const A argument = static_cast<const Member&>(provider)._argument;
    return std::make_shared<typename NotifierProvider<N>::Create>(
        [create, argument]() { return create(argument); });
  };
  return o;
}

// ---- Ref ---------------------------------------------------------------------------------------

template <typename T>
T Ref::watch(const ProviderOf<T>& provider) {
  _scope->checkThread();
  if (_element->state != provider_detail::ElementBase::State::building)
    throw StateError(QStringLiteral("Provider %1 watched %2 outside its build; use read")
                         .arg(_element->provider.name(), provider.name()));
  auto& element = _scope->elementFor(provider);
  _scope->ensureBuilt(element);  // a cycle fails here, before the edge exists (invariant 2)
  _scope->addDependency(*_element, element);
  return static_cast<provider_detail::TypedElement<T>&>(element).get();
}

template <typename T>
T Ref::read(const ProviderOf<T>& provider) {
  return _scope->read(provider);
}

template <typename N>
N& Ref::notifier(const ProviderOf<typename N::Value>& provider) {
  return _scope->notifier<N>(provider);
}

// ---- Scope -------------------------------------------------------------------------------------

template <typename T>
T ProviderContainer::read(const ProviderOf<T>& provider) {
  checkThread();
  auto& element = elementFor(provider);
  ensureBuilt(element);
  afterRead(element);
  return static_cast<provider_detail::TypedElement<T>&>(element).get();
}

template <typename N>
N& ProviderContainer::notifier(const ProviderOf<typename N::Value>& provider) {
  checkThread();
  auto& element = elementFor(provider);
  auto* typed = dynamic_cast<provider_detail::NotifierElement<N>*>(&element);
  if (!typed)
    throw StateError(
        QStringLiteral("Provider %1 has no notifier of that type").arg(provider.name()));
  ensureBuilt(element);
  afterRead(element);
  if (!typed->notifier()) typed->get();  // the notifier could not be made: rethrow why
  return *typed->notifier();
}

template <typename T>
ProviderSubscription ProviderContainer::listen(const ProviderOf<T>& provider,
                                               std::function<void(const T&)> onChange) {
  checkThread();
  auto& element = elementFor(provider);
  ensureBuilt(element);
  auto* typed = static_cast<provider_detail::TypedElement<T>*>(&element);
  ProviderSubscription subscription = addSubscription(element, [typed, onChange] {
    if (!typed->error && typed->value) onChange(*typed->value);
  });
  afterRead(element);
  return subscription;
}

}  // namespace lw
