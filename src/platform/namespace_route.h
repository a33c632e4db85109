// Which way the client's guard gets a PID namespace of its own, if any, so that the namespace
// costs the client no right it would have outside one.
//
// A PID namespace alone needs CAP_SYS_ADMIN, and changes nothing but process ids: a privileged
// adapter (root) starts its client there with every right it has. Without that capability a PID
// namespace needs a user namespace around it, which can map only the user and their group:
// whatever privilege the client would hold over the system (root's, an inherited capability) is
// gone inside it. What counts is what the client would hold, not what the adapter holds: an
// ordinary user's capabilities in the permitted and effective sets alone (a file capability on
// the adapter) end at the exec of any program that has none of its own, with or without a
// namespace; only the inheritable and ambient sets reach a program that the adapter starts. So
// the user namespace is made for an adapter that is not root and has nothing in those two sets;
// any other starts its client without a namespace, as where the system refuses one.
#pragma once

#include <string>

namespace platform {

enum class NamespaceRoute {
    kPidOnly,  // a PID namespace alone: the adapter holds CAP_SYS_ADMIN
    kWithUser, // a PID namespace in a user namespace that maps the user and their group
    kNone,     // none: a user namespace would take a privilege from the client
};

struct RouteChoice {
    NamespaceRoute route = NamespaceRoute::kNone;
    // For kNone, why, for the log.
    std::string why;
};

// Decided from this process's user ids and capabilities.
RouteChoice ChooseNamespaceRoute();

} // namespace platform
