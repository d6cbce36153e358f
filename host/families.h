// The handlers of every family, declared for the function table. Each family
// adds one include here for its own header.
#pragma once
