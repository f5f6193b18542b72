// thread_pool
#pragma once
