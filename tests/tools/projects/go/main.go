package main

import "example.com/broken/util"

func main() {
	println(util.Double(2))
}
