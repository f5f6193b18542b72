// table_location
#pragma once
