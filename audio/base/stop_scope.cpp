#include "audio/base/stop_scope.h"

namespace {

thread_local const std::stop_token *t_stop = nullptr;

} // namespace

StopScope::StopScope(std::stop_token stop) : m_stop(std::move(stop)), m_outer(t_stop)
{
    t_stop = &m_stop;
}

StopScope::~StopScope()
{
    t_stop = m_outer;
}

bool StopScope::stop_requested()
{
    return t_stop && t_stop->stop_requested();
}
