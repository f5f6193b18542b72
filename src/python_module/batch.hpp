// batch
#pragma once
