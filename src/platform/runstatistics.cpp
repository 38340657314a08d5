/*
 * Grows a timed tree of passes, targets and commands while a run proceeds, then logs it. Each
 * begin call stops the previous sibling with whatever still runs below it, then appends a node
 * whose timer starts at once. Ray counters and counts go to the current target, so calls must come
 * in the order pass, target, then commands and counts. One made without its open parent logs an
 * error and records nothing.
 */
#include "platform/runstatistics.h"

#include "platform/log.h"

namespace zr {

namespace {

const int kChannel = 6;

} // namespace

StatisticsNode::StatisticsNode(const std::string& nodeName)
    : name(nodeName)
{
    timer.start(false);
    running = true;
}

StatisticsNode::~StatisticsNode()
{
    // A node owns its children, so destroying the root frees the whole tree recursively.
    for (StatisticsNode* child : children)
        delete child;
}

void StatisticsNode::stop()
{
    // A second stop would unbalance the timer's nesting.
    if (running) {
        timer.stop();
        running = false;
    }
}

void StatisticsNode::stopChain()
{
    // Following the last children is enough: each begin call stops the sibling before it appends
    // the next.
    for (StatisticsNode* node = this; node; node = node->children.empty() ? nullptr : node->children.back())
        node->stop();
}

RunStatistics::RunStatistics(const std::string& name)
    : m_run(name)
{
}

RunStatistics::~RunStatistics() = default;

bool RunStatistics::requireOpen(const void* node, const char* operation, const char* what) const
{
    if (node)
        return true;
    logMessage(LOG_ERROR, kChannel, "Run statistics: %s without an open %s", operation, what);
    return false;
}

void RunStatistics::beginPass(const std::string& name)
{
    // Goes by the last child because m_currentPass is null after stop(); stopping an already
    // stopped pass changes nothing.
    if (!m_run.children.empty())
        m_run.children.back()->stopChain();
    m_run.children.push_back(new StatisticsNode(name));
    m_currentPass = m_run.children.back();
    // Otherwise a command or count could still attach to a target of the pass just ended.
    m_currentTarget = nullptr;
    m_currentCommand = nullptr;
}

void RunStatistics::beginTarget(const std::string& name)
{
    if (!requireOpen(m_currentPass, "beginTarget", "pass"))
        return;
    if (!m_currentPass->children.empty())
        m_currentPass->children.back()->stopChain();
    m_currentPass->children.push_back(new StatisticsNode(name));
    m_currentTarget = m_currentPass->children.back();
    m_currentCommand = nullptr;
}

void RunStatistics::beginCommand(const std::string& name)
{
    if (!requireOpen(m_currentTarget, "beginCommand", "target"))
        return;
    if (!m_currentTarget->children.empty())
        m_currentTarget->children.back()->stopChain();
    m_currentTarget->children.push_back(new StatisticsNode(name));
    m_currentCommand = m_currentTarget->children.back();
}

void RunStatistics::addRayCounter(RayCounter& counter)
{
    // A refused counter is not merged, so its values stay with the caller.
    if (!requireOpen(m_currentTarget, "addRayCounter", "target"))
        return;
    m_currentTarget->rayCounter.merge(counter);
}

void RunStatistics::addCount(const std::string& name, uint32_t value)
{
    if (!requireOpen(m_currentTarget, "addCount", "target"))
        return;
    m_currentTarget->counts.emplace_back(name, value);
}

void RunStatistics::stop()
{
    if (m_currentPass)
        m_currentPass->stopChain();
    // From here on targets, commands and counts are refused until a new pass begins.
    m_currentPass = nullptr;
    m_currentTarget = nullptr;
    m_currentCommand = nullptr;
}

void RunStatistics::print()
{
    // Ends open nodes first, so that the times logged below are final.
    stop();
    logMessage(LOG_BENCH, kChannel, "Statistics for this run:");
    int passNumber = 0;
    for (StatisticsNode* pass : m_run.children) {
        logMessage(LOG_BENCH, kChannel, "Pass %d: %s (%s)", ++passNumber, pass->name.c_str(),
            pass->timer.format().c_str());
        int targetNumber = 0;
        for (StatisticsNode* target : pass->children) {
            logMessage(LOG_BENCH, kChannel, "    Target %d: %s (%s)", ++targetNumber, target->name.c_str(),
                target->timer.format().c_str());
            target->rayCounter.print();
            for (const auto& count : target->counts)
                logMessage(LOG_BENCH, kChannel, "    %s: %u", count.first.c_str(), count.second);
            // Printed: destroying the tree must not report it as lost.
            target->rayCounter.reset();
            int commandNumber = 0;
            for (StatisticsNode* command : target->children)
                logMessage(LOG_BENCH, kChannel, "        Command %d: %s (%s)", ++commandNumber,
                    command->name.c_str(), command->timer.format().c_str());
        }
    }
}

} // namespace zr
