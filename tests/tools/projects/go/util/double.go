package util

func Double(n int) int {
	return n * "2"
}
