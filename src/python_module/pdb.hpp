// pdb
#pragma once
