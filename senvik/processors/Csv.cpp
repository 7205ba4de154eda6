#include "senvik/processors/Csv.h"

CSVProcess::CSVProcess(std::shared_ptr<StoreQueue> store_queue, const std::string&, double timeout)
    : _store_queue(std::move(store_queue)), _timeout(timeout)
{
}
CSVProcess::~CSVProcess() { shutdown(); }
void CSVProcess::stop() { Stage::stop(); }
void CSVProcess::add(const std::string&, const std::vector<std::string>&) {}
std::string CSVProcess::format_row(const Fields&) { return {}; }
void CSVProcess::run() {}
