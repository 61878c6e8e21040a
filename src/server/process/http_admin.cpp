/*
 * Builds the callback the HTTP endpoint runs for admin requests: it trims the body to one command
 * line, hands it to the tick's AdminQueue tagged with the client, and waits a bounded time for the
 * reply.
 */
#include "server/process/http_admin.h"

#include <future>

#include "server/admin/admin_socket.h"

AdminCommandRunner httpAdminRunner(AdminQueue& queue) {
    return [&queue](const std::string& body, const std::string& client) {
        std::string line = body;
        // A client that ends its body with a line feed still sends one line.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        ReplyFormat format = takeFormat(line);
        // Only trailing line breaks were trimmed, so a break inside means several commands,
        // refused before anything is queued.
        if (line.find_first_of("\r\n") != std::string::npos) {
            return AdminResult{
                false, framedReply(errorReply("one command line per request", format), format)};
        }
        std::future<AdminReply> pending = queue.submit(line, format, "http " + client);
        if (pending.wait_for(kHttpAdminWait) != std::future_status::ready) {
            return AdminResult{
                false,
                framedReply(errorReply("no answer from the server in time", format), format)};
        }
        AdminReply reply = pending.get();
        return AdminResult{reply.ok, framedReply(reply, format)};
    };
}
