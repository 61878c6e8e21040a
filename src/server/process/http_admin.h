#pragma once

// The HTTP endpoint's admin commands: the same queue to the tick and the same
// commands as the admin socket, one command line per request.

#include <chrono>

#include "server/admin/admin_queue.h"
#include "server/web/http_endpoint.h"

// How long a request waits for the tick to run its command before it is
// answered with an error (the tick runs waiting commands every 17 ms).
constexpr std::chrono::seconds kHttpAdminWait{5};

// Runs a request's body as one command line through the queue, on the calling
// HTTP thread, and waits for the reply. A first word "json" asks for the reply
// as JSON, as on the admin socket.
AdminCommandRunner httpAdminRunner(AdminQueue& queue);
