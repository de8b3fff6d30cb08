// The provider registry: the named values through which screens, runners and services reach the
// backend, its services and the settings. A provider is a process-wide constant that says how to
// build a value; a ProviderContainer (the scope) builds it on first use and keeps it.
//
// Contents
//   Provider<T>              a value built by a function of a Ref        ("storage", "prefs")
//   Notifier<T>              a value with operations that publish a new one (setting notifiers)
//   NotifierProvider<N>      the provider of a Notifier subclass N
//   ProviderFamily<T, A>     one Provider<T> per argument A                (per server id, ...)
//   NotifierFamily<N, A>     one NotifierProvider<N> per argument A
//   Lifetime                 keepAlive (the default) or autoDispose
//   Ref                      what a build gets: watch, read, notifier, onDispose
//   Override                 provider.overrideWithValue(v) / overrideWith(build), given to a scope
//   ProviderContainer        the scope: read, watch through listen, notifier, invalidate
//   ProviderSubscription     a listener that ends when it is destroyed
//   ProviderCycleError       a provider that (through others) needs itself
//   See also async_providers.h (futures and streams as AsyncValue<T>) and, for widgets,
//   app/providers/widget_watch.h.
//
// Rules
//   1. A value is built the first time a scope reads, watches or listens to its provider, and
//      then kept: reading again returns the same value without building.
//   2. An override given to the scope replaces the provider's build in that scope (start-up
//      overrides "appBackend" and "prefs"; tests override whatever they need).
//   3. A build that watches another provider depends on it. When the watched value changes, the
//      dependent is built again; a value equal to the old one (operator==; values without one
//      always count as changed) leaves dependents and listeners alone. Dependents that someone
//      listens to (directly or through other providers) are rebuilt and listeners told before
//      the publishing call returns, each once per change, in dependency order; the others are
//      rebuilt on their next read.
//   4. A build that throws leaves the provider in error: reading it rethrows, until a watched
//      value changes or the provider is invalidated.
//   5. A build that needs itself, directly or through others, fails with ProviderCycleError
//      naming the chain ("a -> b -> a"); nothing waits or recurses without end.
//   6. An autoDispose provider is disposed once nobody watches or listens to it any more (at the
//      next event-loop turn, or at collectUnused()); its onDispose callbacks run then.
//   7. Destroying a scope disposes every value, dependents before the values they watch.
//   8. Everything runs on the thread that made the scope (the user-interface thread); a call
//      from another thread fails with a StateError. Publishing while a build runs fails too.
//
// Example
//   inline const Provider<int> counterBase{"counterBase", [](Ref&) { return 1; }};
//   inline const Provider<int> doubled{"doubled", [](Ref& ref) { return ref.watch(counterBase) * 2; }};
//   ProviderContainer scope({counterBase.overrideWithValue(21)});
//   scope.read(doubled);  // 42
#pragma once

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/runtime/errors.h"

namespace lw {

class ProviderContainer;
class Ref;
template <typename T>
class ProviderOf;

enum class Lifetime { keepAlive, autoDispose };

// A provider that needs itself. The message names the chain: "Provider cycle: a -> b -> a".
class ProviderCycleError : public StateError {
 public:
  using StateError::StateError;
};

namespace provider_detail {
class ElementBase;
class FamilyBase;
struct SubscriptionNode;
template <typename T>
class TypedElement;
template <typename N>
class NotifierElement;
}  // namespace provider_detail

// Common to every provider: its diagnostic name, its lifetime and how a scope builds its element.
class ProviderBase {
 public:
  ProviderBase(QString name, Lifetime lifetime) : _name(std::move(name)), _lifetime(lifetime) {}
  ProviderBase(const ProviderBase&) = delete;
  ProviderBase& operator=(const ProviderBase&) = delete;
  virtual ~ProviderBase() = default;

  const QString& name() const { return _name; }
  Lifetime lifetime() const { return _lifetime; }
  // The family that made this provider, or nothing.
  const provider_detail::FamilyBase* family() const { return _family; }

  // For the scope: a fresh element, built by `payload` when an override gave one.
  virtual std::unique_ptr<provider_detail::ElementBase> createElement(
      ProviderContainer& scope, const std::shared_ptr<void>& overridePayload) const = 0;

 protected:
  const provider_detail::FamilyBase* _family = nullptr;

 private:
  QString _name;
  Lifetime _lifetime;
};

// What replaces a provider (or every member of a family) in one scope.
class Override {
 public:
  const void* target() const { return _target; }
  // For a family override: the payload for one member.
  std::shared_ptr<void> payloadFor(const ProviderBase& provider) const {
    return _perMember ? _perMember(provider) : _payload;
  }

 private:
  template <typename T>
  friend class Provider;
  template <typename N>
  friend class NotifierProvider;
  template <typename T, typename A>
  friend class ProviderFamily;
  template <typename N, typename A>
  friend class NotifierFamily;
  const void* _target = nullptr;
  std::shared_ptr<void> _payload;
  std::function<std::shared_ptr<void>(const ProviderBase&)> _perMember;
};

// A provider whose value is a T: what watch, read and listen take.
template <typename T>
class ProviderOf : public ProviderBase {
 public:
  using Value = T;
  using ProviderBase::ProviderBase;
};

// ---- Ref ---------------------------------------------------------------------------------------

// Handed to a build (and kept by a Notifier): the building provider's view of its scope.
class Ref {
 public:
  // The value of `provider`, and a dependency on it: a change rebuilds the caller (rule 3).
  template <typename T>
  T watch(const ProviderOf<T>& provider);
  // The value of `provider` without depending on it.
  template <typename T>
  T read(const ProviderOf<T>& provider);
  // The notifier behind `provider` (built if needed), without depending on it.
  template <typename N>
  N& notifier(const ProviderOf<typename N::Value>& provider);
  // Calls `callback` after this provider's build is thrown away (rebuild or dispose).
  void onDispose(std::function<void()> callback);
  ProviderContainer& container() { return *_scope; }

 private:
  friend class ProviderContainer;
  friend class provider_detail::ElementBase;
  Ref(ProviderContainer* scope, provider_detail::ElementBase* element)
      : _scope(scope), _element(element) {}
  ProviderContainer* _scope;
  provider_detail::ElementBase* _element;
};

// ---- Notifier ----------------------------------------------------------------------------------

// A value with operations. Subclasses implement build() (which may watch other providers through
// ref()) and publish new values with setState(); the notifier object lives as long as its
// provider's element and is built again, in place, when a watched value changes.
template <typename T>
class Notifier {
 public:
  using Value = T;
  virtual ~Notifier() = default;
  virtual T build() = 0;

  // The current value. Valid once the notifier was built.
  const T& state() const;

 protected:
  Ref& ref() { return *_ref; }
  // Publishes `value`: dependents and listeners follow unless it equals the current one.
  void setState(T value);

 private:
  template <typename U>
  friend class provider_detail::TypedElement;
  template <typename N>
  friend class provider_detail::NotifierElement;
  Ref* _ref = nullptr;
  provider_detail::TypedElement<T>* _element = nullptr;
};

// ---- Providers ---------------------------------------------------------------------------------

template <typename T>
class Provider : public ProviderOf<T> {
 public:
  using Build = std::function<T(Ref&)>;
  Provider(QString name, Build build, Lifetime lifetime = Lifetime::keepAlive)
      : ProviderOf<T>(std::move(name), lifetime), _build(std::move(build)) {}

  Override overrideWithValue(T value) const {
    return overrideWith([value](Ref&) { return value; });
  }
  Override overrideWith(Build build) const {
    Override o;
    o._target = this;
    o._payload = std::make_shared<Build>(std::move(build));
    return o;
  }

  std::unique_ptr<provider_detail::ElementBase> createElement(
      ProviderContainer& scope, const std::shared_ptr<void>& overridePayload) const override;

 private:
  template <typename U, typename A>
  friend class ProviderFamily;
  Build _build;
};

template <typename N>
class NotifierProvider : public ProviderOf<typename N::Value> {
 public:
  using Create = std::function<std::unique_ptr<N>()>;
  NotifierProvider(QString name, Create create, Lifetime lifetime = Lifetime::keepAlive)
      : ProviderOf<typename N::Value>(std::move(name), lifetime), _create(std::move(create)) {}

  // Builds another notifier (a subclass of N, typically) in this provider's place.
  Override overrideWith(Create create) const {
    Override o;
    o._target = this;
    o._payload = std::make_shared<Create>(std::move(create));
    return o;
  }

  std::unique_ptr<provider_detail::ElementBase> createElement(
      ProviderContainer& scope, const std::shared_ptr<void>& overridePayload) const override;

 private:
  template <typename M, typename A>
  friend class NotifierFamily;
  Create _create;
};

// ---- Families ----------------------------------------------------------------------------------

// Names family members in diagnostics: "family(12)".
template <typename A>
QString providerArgumentText(const A& argument) {
  if constexpr (std::is_integral_v<A>) {
    return QString::number(argument);
  } else if constexpr (std::is_convertible_v<A, QString>) {
    return QString(argument);
  } else {
    return QStringLiteral("…");
  }
}

namespace provider_detail {
class FamilyBase {
 public:
  FamilyBase(QString name, Lifetime lifetime) : _name(std::move(name)), _lifetime(lifetime) {}
  FamilyBase(const FamilyBase&) = delete;
  FamilyBase& operator=(const FamilyBase&) = delete;
  virtual ~FamilyBase() = default;
  const QString& name() const { return _name; }

 protected:
  QString memberName(const QString& argument) const { return _name + u'(' + argument + u')'; }
  QString _name;
  Lifetime _lifetime;
};
}  // namespace provider_detail

// One provider per argument: family(arg) answers the same provider for equal arguments (A needs
// operator<). Members are made on first use and live as long as the family; their values live in
// scopes like any other (and go away there when the family is autoDispose and unwatched).
template <typename T, typename A>
class ProviderFamily : public provider_detail::FamilyBase {
 public:
  using Build = std::function<T(Ref&, const A&)>;
  ProviderFamily(QString name, Build build, Lifetime lifetime = Lifetime::keepAlive)
      : FamilyBase(std::move(name), lifetime), _build(std::move(build)) {}

  const Provider<T>& operator()(const A& argument) const;

  // Replaces the build of every member.
  Override overrideWith(Build build) const;

 private:
  class Member : public Provider<T> {
   public:
    Member(const ProviderFamily* family, A argument, typename Provider<T>::Build build)
        : Provider<T>(family->memberName(providerArgumentText(argument)), std::move(build),
                      family->_lifetime),
          _argument(std::move(argument)) {
      this->_family = family;
    }
    A _argument;
  };
  Build _build;
  mutable std::map<A, std::unique_ptr<Member>> _members;
};

template <typename N, typename A>
class NotifierFamily : public provider_detail::FamilyBase {
 public:
  using Create = std::function<std::unique_ptr<N>(const A&)>;
  NotifierFamily(QString name, Create create, Lifetime lifetime = Lifetime::keepAlive)
      : FamilyBase(std::move(name), lifetime), _create(std::move(create)) {}

  const NotifierProvider<N>& operator()(const A& argument) const;
  Override overrideWith(Create create) const;

 private:
  class Member : public NotifierProvider<N> {
   public:
    Member(const NotifierFamily* family, A argument, typename NotifierProvider<N>::Create create)
        : NotifierProvider<N>(family->memberName(providerArgumentText(argument)), std::move(create),
                              family->_lifetime),
          _argument(std::move(argument)) {
      this->_family = family;
    }
    A _argument;
  };
  Create _create;
  mutable std::map<A, std::unique_ptr<Member>> _members;
};

// ---- Scope -------------------------------------------------------------------------------------

// A listener registered with ProviderContainer::listen. Destroying it (or cancel()) ends it;
// it may outlive its scope.
class ProviderSubscription {
 public:
  ProviderSubscription() = default;
  ProviderSubscription(ProviderSubscription&& other) noexcept;
  ProviderSubscription& operator=(ProviderSubscription&& other) noexcept;
  ~ProviderSubscription();
  void cancel();
  bool isActive() const;

 private:
  friend class ProviderContainer;
  explicit ProviderSubscription(std::shared_ptr<provider_detail::SubscriptionNode> node)
      : _node(std::move(node)) {}
  std::shared_ptr<provider_detail::SubscriptionNode> _node;
};

class ProviderContainer {
 public:
  explicit ProviderContainer(std::vector<Override> overrides = {});
  ProviderContainer(const ProviderContainer&) = delete;
  ProviderContainer& operator=(const ProviderContainer&) = delete;
  // Disposes every value, dependents first (rule 7).
  ~ProviderContainer();

  // The current value, built if needed (rules 1, 4, 5).
  template <typename T>
  T read(const ProviderOf<T>& provider);

  // The notifier behind a NotifierProvider (built if needed). The reference stays valid while
  // the provider's value is kept in this scope.
  template <typename N>
  N& notifier(const ProviderOf<typename N::Value>& provider);

  // Calls `onChange` with each new value (not with the current one) until the subscription
  // ends. Keeps the provider alive (rule 6) and rebuilt eagerly when its dependencies change.
  template <typename T>
  [[nodiscard]] ProviderSubscription listen(const ProviderOf<T>& provider,
                                            std::function<void(const T&)> onChange);

  // Throws away the provider's value: it is built again now when someone watches or listens,
  // else on its next read. Unbuilt providers are left alone.
  void invalidate(const ProviderBase& provider);

  // Whether the scope holds a value (built or stale) for the provider.
  bool contains(const ProviderBase& provider) const;

  // Disposes every unwatched autoDispose value now instead of at the next event-loop turn.
  void collectUnused();

  // Checks the invariants of the elements (provider_registry_impl.h) and throws a StateError
  // naming the first one broken. For tests and debugging; costs a walk of the whole graph.
  void assertInvariants() const;

 private:
  friend class Ref;
  friend class ProviderSubscription;
  template <typename U>
  friend class provider_detail::TypedElement;
  struct Impl;

  void checkThread() const;
  provider_detail::ElementBase& elementFor(const ProviderBase& provider);
  // Builds the element when it is unbuilt or stale; fails on a cycle.
  void ensureBuilt(provider_detail::ElementBase& element);
  void addDependency(provider_detail::ElementBase& dependent, provider_detail::ElementBase& on);
  ProviderSubscription addSubscription(provider_detail::ElementBase& element,
                                       std::function<void()> onChange);
  // Fails while a build runs: values change between builds only.
  void checkNotBuilding(const provider_detail::ElementBase& element) const;
  // A notifier published a different value: dependents follow, listeners hear of it.
  void published(provider_detail::ElementBase& element);
  // A read ended: flush pending rebuilds and schedule collection of an unwatched value.
  void afterRead(provider_detail::ElementBase& element);

  std::unique_ptr<Impl> _impl;
};

}  // namespace lw

#include "backend/providers/provider_registry_impl.h"
