window.ok2 = 1;
