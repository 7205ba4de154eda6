/*
 * Compares ports symmetrically: once both are identifiable, a differing serial number or id
 * decides, even under one name.
 */
#include "senvik/core/workbench/portIdentity.h"

bool PortIdentity::same_device(const PortIdentity& candidate) const
{
    if (identifiable() && candidate.identifiable())
        return serial_number == candidate.serial_number && vendor_id == candidate.vendor_id &&
               product_id == candidate.product_id;
    return name == candidate.name;
}
