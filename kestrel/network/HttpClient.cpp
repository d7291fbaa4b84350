#include "kestrel/network/HttpClient.h"

#include "kestrel/foundation/Log.h"

namespace ks::network {

HttpClient* HttpClient::instance = nullptr;

void HttpClient::destroyInstance() {
    if (!instance) {
        KS_LOG_DEBUG("HttpClient singleton is nullptr");
        return;
    }
    KS_LOG_DEBUG("HttpClient::destroyInstance begin");
    HttpClient* client = instance;
    instance = nullptr;
    delete client;
    KS_LOG_DEBUG("HttpClient::destroyInstance() finished!");
}

} // namespace ks::network
