// xyz
#pragma once
